#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer/http_client.h"
#include "installer/privileged.h"
#include "installer/semver.h"
#include "installer/updater_settings.h"

namespace dorvex {

// What the running program is, for the feed: the platform keys sought are
// target-arch-bundle_type, then target-arch.
struct UpdateTarget {
  std::string target;
  std::string arch;
  std::string bundle_type;

  std::vector<std::string> platform_keys() const {
    return {target + "-" + arch + "-" + bundle_type, target + "-" + arch};
  }
};

// This build's target: "windows" with the NSIS installer, or "linux" with
// the Debian package.
UpdateTarget this_update_target();

// The application's updater: its settings and the facts of the running
// program. Built once at start-up from the configuration.
struct Updater {
  UpdaterSettings settings;
  Semver current_version;
  std::string product_name;
  UpdateTarget target = this_update_target();
  // The program's own start arguments, without its path.
  std::vector<std::string> start_args;
  HttpsOptions https;
  // The program started after a Debian package was installed; empty: the
  // installed program. Only code sets it (the test driver does).
  std::vector<std::string> restart_command;
  // The privileged step of a Debian package install; empty: the installed
  // package's own. Only code sets it (the test driver does).
  std::vector<std::string> update_helper;
  // How that step gets root; none: this machine's facts. Only code sets it.
  std::optional<PrivilegeFacts> privilege;
  // Ends the program once the installer runs; the default flushes the
  // standard streams and exits at once with the status.
  std::function<void(int status)> exit_program;
};

// The updater as the program builds it from its configuration entry.
Result<Updater> make_updater(const nlohmann::json& entry, const std::string& version_text,
                             const std::string& product_name);

}  // namespace dorvex
