#pragma once

#include <functional>
#include <memory>

#include "main/app_context.h"
#include "main/facility_host.h"
#include "main/sync_loop.h"
#include "shell/command_handler.h"

namespace dorvex::shell {

// What a program built on the window brings: its configuration, its
// command handler and the background pass its setup hook starts. The
// page files are the executable's resources under :/dorvex-page.
struct AppSetup {
  EmbeddedConfig config = embedded_config();
  CommandHandlerFactory make_handler;
  SyncPass sync_pass;  // the program's: background_sync_pass(); none: no loop
  // Test builds only: takes the window's facility host and answers the one
  // the facility commands use (stand-ins for the native dialogs). None: the
  // window's own host.
  std::function<std::unique_ptr<FacilityHost>(std::unique_ptr<FacilityHost>)> wrap_facility_host;
};

// Exit status of every start-up failure up to the window.
inline constexpr int kStartupFailureStatus = 101;

// Runs the program: start-up, the window's event loop, exit. Never returns.
[[noreturn]] void run_app(int argc, char** argv, AppSetup spec);

// The program's own entry.
[[noreturn]] void app_main(int argc, char** argv);

}  // namespace dorvex::shell
