// The real dispatcher, without a window: JSON requests on stdin, one a
// line, answered on stdout in the order the commands finish.
//
//   {"id": 1, "cmd": "list_vms", "args": {}}
//   -> {"id": 1, "ok": true, "value": [...]}   or   {"id": 1, "ok": false, "error": "..."}
//   events: {"event": "vm-ip-changed", "payload": {...}}
//
// Until the program registers a command that runs one action alone, the
// driver answers "sandbox_action" ({"name", "action"}) itself, so the
// end-to-end tests reach the actions without a sync pass.
//
// The data folder and HOME come from the environment, as in the program.
// At the end of the input the driver waits for every answer, then exits.
//
// The updater is the program's, built from the embedded configuration;
// tests may point it elsewhere (these flags exist in the driver only):
//   --updater-endpoint URL   the one endpoint template
//   --updater-pubkey TEXT    the configured public key (Base64)
//   --updater-test-ca FILE   a CA certificate to trust (test-only)
//   --updater-restart PROG   the program started after a package install
//   --updater-helper PROG    the privileged step of a package install
//   --updater-pkexec PROG    what gives that step root, in pkexec's place
// and, with --updater-pubkey as its built-in key, the driver is itself that
// privileged step:
//   --install-package FILE

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "async/runtime.h"
#include "docker/sandbox_actions.h"
#include "installer/root_install.h"
#include "installer/updater.h"
#include "main/app_context.h"
#include "main/dispatcher.h"
#include "json/bounded.h"
#include "platform/folders.h"

namespace {

std::mutex out_mutex;
std::ostream* protocol = &std::cout;

void write_text(const std::string& line) {
  std::lock_guard lock(out_mutex);
  *protocol << line << "\n" << std::flush;
}

void write_line(const nlohmann::json& j) {
  write_text(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The answers keep stdout to themselves: programs that the commands start
// with the program's own streams (ssh-keygen) write to stderr instead.
std::unique_ptr<std::ostream> take_stdout() {
  std::fflush(stdout);
  const int fd = ::dup(STDOUT_FILENO);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  static __gnu_cxx::stdio_filebuf<char> buf(fd, std::ios::out);
  return std::make_unique<std::ostream>(&buf);
}

class DriverApp final : public dorvex::AppHandle {
 public:
  DriverApp(std::filesystem::path resources, std::shared_ptr<const dorvex::Updater> updater)
      : resources_(std::move(resources)), updater_(std::move(updater)) {}

  dorvex::Result<std::filesystem::path> app_data_dir() const override {
    if (auto dir = dorvex::platform::app_data_dir()) return *dir;
    return dorvex::fail("no data folder");
  }
  dorvex::Result<std::filesystem::path> resource_dir() const override {
    if (resources_.empty()) return dorvex::fail("no resource folder");
    return resources_;
  }
  dorvex::Status emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    const nlohmann::ordered_json line = {{"event", event}, {"payload", payload}};
    write_text(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return {};
  }
  dorvex::Result<std::shared_ptr<const dorvex::Updater>> updater() const override {
    if (!updater_) return dorvex::fail("the updater facility is not registered");
    return updater_;
  }

 private:
  std::filesystem::path resources_;
  std::shared_ptr<const dorvex::Updater> updater_;
};

struct UpdaterFlags {
  std::optional<std::string> endpoint, pubkey, test_ca, restart, helper, pkexec, install_package;
};

std::shared_ptr<const dorvex::Updater> make_driver_updater(const UpdaterFlags& flags) {
  auto ctx = dorvex::build_app_context(dorvex::embedded_config());
  if (!ctx) return nullptr;
  nlohmann::json entry = ctx->plugins.value("updater", nlohmann::json::object());
  if (flags.endpoint) entry["endpoints"] = nlohmann::json::array({*flags.endpoint});
  if (flags.pubkey) entry["pubkey"] = *flags.pubkey;
  auto made = dorvex::make_updater(entry, ctx->version_text, ctx->product_name);
  if (!made) {
    std::cerr << "dispatch-driver: " << made.error() << "\n";
    return nullptr;
  }
  if (flags.test_ca) made->https.extra_ca_file = *flags.test_ca;
  if (flags.restart) made->restart_command = {*flags.restart};
  if (flags.helper) made->update_helper = {*flags.helper};
  if (flags.pkexec) made->privilege = dorvex::PrivilegeFacts{.as_root = false, .pkexec = *flags.pkexec};
  return std::make_shared<dorvex::Updater>(std::move(*made));
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path resources = DORVEX_DRIVER_RESOURCE_DIR;
  UpdaterFlags flags;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--resource-dir" && has_value) {
      resources = argv[++i];
    } else if (a == "--updater-endpoint" && has_value) {
      flags.endpoint = argv[++i];
    } else if (a == "--updater-pubkey" && has_value) {
      flags.pubkey = argv[++i];
    } else if (a == "--updater-test-ca" && has_value) {
      flags.test_ca = argv[++i];
    } else if (a == "--updater-restart" && has_value) {
      flags.restart = argv[++i];
    } else if (a == "--updater-helper" && has_value) {
      flags.helper = argv[++i];
    } else if (a == "--updater-pkexec" && has_value) {
      flags.pkexec = argv[++i];
    } else if (a == "--install-package" && has_value) {
      flags.install_package = argv[++i];
    } else {
      std::cerr << "usage: dispatch-driver [--resource-dir DIR] [--updater-endpoint URL] [--updater-pubkey KEY]"
                   " [--updater-test-ca FILE] [--updater-restart PROGRAM] [--updater-helper PROGRAM]"
                   " [--updater-pkexec PROGRAM] [--install-package FILE]\n";
      return 2;
    }
  }
  if (flags.install_package) {
#ifdef _WIN32
    std::cerr << "dispatch-driver: --install-package is a Debian package step\n";
    return 2;
#else
    const auto updater = make_driver_updater(flags);
    if (!updater) return 1;
    const dorvex::Status s = dorvex::install_package_as_root(*flags.install_package, updater->settings.pubkey,
                                                             updater->current_version);
    if (!s) std::cerr << s.error() << "\n";
    return s ? 0 : 1;
#endif
  }

  const auto out = take_stdout();
  protocol = out.get();
  auto app = std::make_shared<DriverApp>(resources, make_driver_updater(flags));
  dorvex::AsyncRuntime runtime;
  dorvex::Dispatcher dispatcher(runtime, app);

  std::mutex m;
  std::condition_variable all_answered;
  int outstanding = 0;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const auto request = dorvex::json::parse_bounded(line);
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      write_line({{"ok", false}, {"error", "bad request: " + line}});
      continue;
    }
    const nlohmann::json id = request.value("id", nlohmann::json());
    const std::string cmd = request["cmd"];
    {
      std::lock_guard lock(m);
      ++outstanding;
    }
    dorvex::Reply reply([&, id](bool ok, std::string json) {
      nlohmann::json answer = {{"id", id}, {"ok", ok}};
      // The value keeps the command's own key order: splice its text in.
      std::string text = answer.dump();
      text.pop_back();
      text += ok ? ",\"value\":" : ",\"error\":";
      text += json;
      text += "}";
      write_text(text);
      std::lock_guard lock(m);
      --outstanding;
      all_answered.notify_all();
    });
    const nlohmann::json args = request.value("args", nlohmann::json::object());
    if (cmd == "sandbox_action" && !dispatcher.has_command(cmd)) {
      auto text = [&args](const char* key) {
        return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>()
                                                                               : std::string();
      };
      const dorvex::Status s = dorvex::sandbox_action(text("name"), text("action"));
      if (s) {
        reply.resolve(nullptr);
      } else {
        reply.reject(s.error());
      }
      continue;
    }
    if (!dispatcher.invoke_handler(cmd, args, reply)) {
      reply.reject("command " + cmd + " not found");
    }
  }

  std::unique_lock lock(m);
  all_answered.wait(lock, [&] { return outstanding == 0; });
  return 0;
}
