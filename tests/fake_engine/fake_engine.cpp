// A stand-in for the container engine's command-line program. It records
// every call (arguments, the variables an engine probe passes on, stdin)
// and answers from a scenario file, so tests can script output, failures
// and hangs.
//
// $FAKE_ENGINE_DIR/scenario.json:
//   {"rules": [{"args": [...]            exact argument match, or
//               "args_prefix": [...],    leading arguments
//               "replies": [reply, ...]  used in turn; the last one repeats
//              }, ...],                  the last rule that matches applies
//    "default": reply}
//   reply: {"exit": 0, "stdout": "", "stderr": "", "repeat": 1,
//           "delay_ms": 0, "read_stdin": true, "pass": false,
//           "wait_for": "",          held until $FAKE_ENGINE_DIR/<name> exists
//           "stdout_hex": ""}        stdout as hex digits (bytes JSON cannot hold)
//   "world": true makes the engine stateful (world.h): a call that no rule
//   matches, or whose reply has "pass": true, changes and answers from
//   $FAKE_ENGINE_DIR/world.json; calls the world does not know get the
//   default reply.
// Every call is appended to $FAKE_ENGINE_DIR/calls.jsonl as
//   {"args": [...], "env": {...}, "stdin": "...", "rule": index or -1}

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "world.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

using nlohmann::json;

// The few system calls the engine needs, for both systems: the log file
// is opened for appending and held under a lock between processes.
#ifdef _WIN32
std::string narrow(const wchar_t* w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> out;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) out.push_back(narrow(p));
    ::FreeEnvironmentStringsW(block);
  }
  return out;
}

// The arguments as the process got them, in UTF-8.
std::vector<std::string> arguments(int, char**) {
  int n = 0;
  wchar_t** w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(narrow(w[i]));
  ::LocalFree(w);
  return out;
}

class LogLock {
 public:
  LogLock(const std::string& log_path, int) {
    std::string name = "Local\\fake-engine-";
    for (char c : log_path) name += (c == '\\' || c == ':' || c == '/') ? '_' : c;
    mutex_ = ::CreateMutexA(nullptr, FALSE, name.c_str());
  }
  ~LogLock() { ::CloseHandle(mutex_); }
  void lock() { ::WaitForSingleObject(mutex_, INFINITE); }
  void unlock() { ::ReleaseMutex(mutex_); }

 private:
  HANDLE mutex_;
};

int open_log(const std::string& path) { return ::_open(path.c_str(), _O_RDWR | _O_CREAT | _O_APPEND | _O_BINARY, 0644); }
void write_log(int fd, const std::string& line) { ::_write(fd, line.data(), static_cast<unsigned>(line.size())); }
void close_log(int fd) { ::_close(fd); }
int process_id() { return static_cast<int>(::GetCurrentProcessId()); }
void binary_streams() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}
#else
std::vector<std::string> environment_entries() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

class LogLock {
 public:
  LogLock(const std::string&, int fd) : fd_(fd) {}
  void lock() { ::flock(fd_, LOCK_EX); }
  void unlock() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_ = -1;
};

int open_log(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }
void write_log(int fd, const std::string& line) { (void)!::write(fd, line.data(), line.size()); }
void close_log(int fd) { ::close(fd); }
int process_id() { return static_cast<int>(::getpid()); }
void binary_streams() {}
#endif

std::string read_all(std::istream& in) {
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool matches(const json& rule, const std::vector<std::string>& args) {
  if (rule.contains("args")) return rule["args"].get<std::vector<std::string>>() == args;
  if (rule.contains("args_prefix")) {
    const auto prefix = rule["args_prefix"].get<std::vector<std::string>>();
    if (prefix.size() > args.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (prefix[i] != args[i]) return false;
    }
    return true;
  }
  return false;
}

json recorded_env() {
  json env = json::object();
  for (const std::string& entry : environment_entries()) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = entry.substr(0, eq);
    if (name == "HOME" || name == "USERPROFILE" || name == "DOCKER_HOST" || name == "PATH" ||
        name == "TMPDIR" || name.rfind("XDG_", 0) == 0 || name.rfind("CONTAINERS_", 0) == 0) {
      env[name] = entry.substr(eq + 1);
    }
  }
  return env;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("FAKE_ENGINE_DIR");
  if (!dir) {
    std::cerr << "fake engine: FAKE_ENGINE_DIR is not set\n";
    return 127;
  }
  const std::string base = dir;
  binary_streams();
  std::vector<std::string> args = arguments(argc, argv);

  json scenario = json::object();
  {
    std::ifstream f(base + "/scenario.json");
    if (f) scenario = json::parse(f);
  }

  int rule_index = -1;
  const json rules = scenario.value("rules", json::array());
  // The last matching rule wins, so a test can override a general script.
  for (size_t i = rules.size(); i-- > 0;) {
    if (matches(rules[i], args)) {
      rule_index = static_cast<int>(i);
      break;
    }
  }

  // The log is locked while this call counts its earlier matches and
  // appends itself, so concurrent calls take the replies in turn.
  const std::string log_path = base + "/calls.jsonl";
  const int log_fd = open_log(log_path);
  if (log_fd < 0) return 126;
  LogLock log_lock(log_path, log_fd);
  log_lock.lock();
  int earlier = 0;
  {
    std::ifstream log(log_path);
    std::string line;
    while (std::getline(log, line)) {
      if (line.empty()) continue;
      if (json::parse(line).value("rule", -2) == rule_index) ++earlier;
    }
  }

  json reply = scenario.value("default", json::object());
  if (rule_index >= 0) {
    const json& replies = rules[static_cast<size_t>(rule_index)]["replies"];
    if (!replies.empty()) reply = replies[std::min<size_t>(static_cast<size_t>(earlier), replies.size() - 1)];
  }

  // The world changes under the log's lock, so concurrent calls see each
  // other's changes whole.
  if (scenario.value("world", false) && (rule_index < 0 || reply.value("pass", false))) {
    json world = json::object();
    {
      std::ifstream f(base + "/world.json");
      if (f) world = json::parse(f);
    }
    bool handled = false;
    const WorldReply answer = apply_to_world(world, args, handled);
    // A passed reply still holds or slows the call as it says.
    const json timing = {{"wait_for", reply.value("wait_for", "")}, {"delay_ms", reply.value("delay_ms", 0)}};
    if (handled) {
      std::ofstream(base + "/world.json", std::ios::trunc) << world.dump(2);
      reply = {{"exit", answer.exit}, {"stdout", answer.out}, {"stderr", answer.err}};
    } else {
      reply = scenario.value("default", json::object());
    }
    reply.update(timing);
  }

  json record = {{"args", args}, {"env", recorded_env()}, {"rule", rule_index}, {"pid", process_id()}};
  const bool read_stdin = reply.value("read_stdin", true);
  // The record is written before stdin is read, so a call that hangs on
  // its input is still visible; stdin is added in a second line.
  std::string line = record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  write_log(log_fd, line);
  log_lock.unlock();

  if (read_stdin) {
    const std::string input = read_all(std::cin);
    json in_record = {{"stdin_of", process_id()}, {"stdin", input}, {"rule", -3}};
    log_lock.lock();
    std::string in_line = in_record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    write_log(log_fd, in_line);
    log_lock.unlock();
  }
  close_log(log_fd);

  if (const std::string gate = reply.value("wait_for", ""); !gate.empty()) {
    for (int i = 0; i < 6000 && ::access((base + "/" + gate).c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (const int delay = reply.value("delay_ms", 0); delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  const int repeat = reply.value("repeat", 1);
  std::string out = reply.value("stdout", "");
  if (const std::string hex = reply.value("stdout_hex", ""); !hex.empty()) {
    out.clear();
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  const std::string err = reply.value("stderr", "");
  for (int i = 0; i < repeat; ++i) {
    std::cout << out;
    std::cerr << err;
  }
  std::cout.flush();
  return reply.value("exit", 0);
}
