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

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "async/runtime.h"
#include "docker/sandbox_actions.h"
#include "main/dispatcher.h"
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
  explicit DriverApp(std::filesystem::path resources) : resources_(std::move(resources)) {}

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

 private:
  std::filesystem::path resources_;
};

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path resources = DORVEX_DRIVER_RESOURCE_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--resource-dir" && i + 1 < argc) {
      resources = argv[++i];
    } else {
      std::cerr << "usage: dispatch-driver [--resource-dir DIR]\n";
      return 2;
    }
  }

  const auto out = take_stdout();
  protocol = out.get();
  auto app = std::make_shared<DriverApp>(resources);
  dorvex::AsyncRuntime runtime;
  dorvex::Dispatcher dispatcher(runtime, app);

  std::mutex m;
  std::condition_variable all_answered;
  int outstanding = 0;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const auto request = nlohmann::json::parse(line, nullptr, false);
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
      const dorvex::Status s = dorvex::sandbox_action(args.value("name", ""), args.value("action", ""));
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
