#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "docker/runtime.h"
#include "platform/process.h"

namespace dorvex {

struct ProbeResult {
  std::string server_version;  // empty when the engine reported none
  bool running = false;
  // The Docker engine's socket refused this user (not in its group): no
  // start of Docker Desktop helps.
  bool refused = false;
};

inline constexpr const char* kSocketRefusedMessage =
    "Docker từ chối tài khoản này (không có quyền dùng socket của Docker). Hãy thêm tài khoản vào nhóm docker "
    "(sudo usermod -aG docker $USER), đăng xuất rồi đăng nhập lại.";

// Whether a Docker CLI's error output says the engine's socket refused
// the user.
bool says_socket_refused(std::string_view stderr_text);

// The command every probe command starts from: cli_command with the
// variables an engine needs to find its socket passed on, killed when its
// time limit passes.
EngineCommand probe_command(Runtime r);

// Up to three attempts, 300 ms apart, each engine command limited to 4 s.
// Calls made while a probe of the same runtime is in flight wait for that
// probe's answer instead of starting their own.
// With `reuse`, an answering engine's probe of a moment ago stands
// (recent_answers.h).
ProbeResult probe_runtime(Runtime r, bool reuse = false);
// One attempt, no pause and nothing shared: enough to choose between the
// engines, where the one that does not answer costs one failed query.
ProbeResult probe_runtime_once(Runtime r);
// Only tests (through forget_recent_answers) use it.
void forget_probe_answers();

bool has_running_line(std::string_view text);

// Whether the engine answers, for the listing, the sizes and the name
// suggestion: true without a probe while the engine's last command exited
// 0 (engine_query.h); otherwise an answer of a moment ago stands.
bool runtime_engine_ready();
// "Docker"/"Podman", with a blank and the server version when one was
// reported; none when the engine does not answer.
std::optional<std::string> runtime_label();
// The chosen runtime's probe: its label ("Docker"/"Podman" and the server
// version) when it answers, and whether its socket refused this user.
struct EngineAnswer {
  std::optional<std::string> label;
  bool refused = false;
};
EngineAnswer runtime_answer();
// Fails with the chosen runtime's not-running message, or with the
// refusal's when the engine's socket refused this user. An engine whose
// last command exited 0 is not probed; a command whose first query then
// fails asks again (the failure took that proof back), so that a stopped
// engine still gets its message.
Status require_engine_running();

std::string not_running_message(Runtime r);

}  // namespace dorvex
