#include "docker/probe.h"

#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "detect.h"
#include "docker/cli.h"
#include "docker/engine_query.h"
#include "docker/recent_answers.h"
#include "platform/host.h"

namespace dorvex {
namespace {

constexpr int kAttempts = 3;
constexpr auto kPause = std::chrono::milliseconds(300);
constexpr auto kCommandLimit = std::chrono::seconds(4);

// Runs one probe command; the decoded stdout when it exits 0 in time.
// `refused` is set when its error output says the socket refused the user.
std::optional<std::string> probe_step(Runtime r, std::initializer_list<std::string> args, bool* refused = nullptr) {
  EngineCommand cmd = probe_command(r);
  cmd.with_args(args);
  RunOptions options;
  options.deadline = kCommandLimit;
  const RunResult run = run_engine_command(cmd, options);
  if (!run) return std::nullopt;
  if (!run.output().success()) {
    if (refused && says_socket_refused(text::decode_utf8_lossy(run.output().err))) *refused = true;
    return std::nullopt;
  }
  return text::decode_utf8_lossy(run.output().out);
}

// Some line, trimmed, equals the word ignoring ASCII case.
bool has_line(std::string_view s, std::string_view word) {
  for (std::string_view line : text::lines(s)) {
    if (text::iequals_ascii(text::trim(line), word)) return true;
  }
  return false;
}

std::optional<ProbeResult> attempt(Runtime r, bool& refused) {
  if (auto version = probe_step(r, {"version", "--format", "{{.Server.Version}}"}, &refused)) {
    return ProbeResult{std::string(text::trim(*version)), true};
  }
  if (r == Runtime::Docker) return std::nullopt;
  // A Podman machine that runs answers through its machine state even
  // when the version query fails.
  if (auto state = probe_step(r, {"machine", "inspect", "--format", "{{.State}}"}); state && has_running_line(*state)) {
    return ProbeResult{"", true};
  }
  if (auto list = probe_step(r, {"machine", "list", "--format", "{{.Running}}"}); list && has_line(*list, "true")) {
    return ProbeResult{"", true};
  }
  return std::nullopt;
}

ProbeResult run_probe(Runtime r, int attempts = kAttempts) {
  bool refused = false;
  for (int i = 0; i < attempts; ++i) {
    refused = false;
    if (auto result = attempt(r, refused)) return *result;
    // A refusal stays one: the user's groups do not change under this process.
    if (refused) break;
    if (i + 1 < attempts) std::this_thread::sleep_for(kPause);
  }
  return ProbeResult{"", false, refused};
}

// The probe in flight for each runtime. Many calls at once (a burst of
// creations, the page's polling and the sync pass) would otherwise each run
// their own queries, and an engine asked a dozen version queries at once
// can take longer than the limit for every one of them.
// An engine that answered a moment ago is taken to answer still by the
// listing, the sizes and the name suggestion (see recent_answers.h): the
// page's burst of calls after its sync pass probes once. Only an answering
// engine is remembered, so a stopped one is probed again on every call and
// seen as soon as it starts; the commands and the prerequisite report
// always probe afresh.
struct InFlight {
  std::mutex mutex;
  std::map<Runtime, std::shared_future<ProbeResult>> probes;
  std::map<Runtime, std::pair<ProbeResult, std::chrono::steady_clock::time_point>> answered;
};

InFlight& in_flight() {
  static InFlight state;
  return state;
}

}  // namespace

EngineCommand probe_command(Runtime r) {
  EngineCommand cmd = cli_command(r);
  const auto& host = platform::host();
  for (const char* name : {"HOME", "USERPROFILE", "DOCKER_HOST"}) {
    if (auto value = host.env(name)) cmd.set_env(name, *value);
  }
  for (const auto& [name, value] : host.environment()) {
    if (name.rfind("XDG_", 0) == 0 || name.rfind("CONTAINERS_", 0) == 0) cmd.set_env(name, value);
  }
  cmd.kill_on_abandon = true;
  return cmd;
}

ProbeResult probe_runtime(Runtime r, bool reuse) {
  InFlight& state = in_flight();
  std::promise<ProbeResult> mine;
  std::shared_future<ProbeResult> running;
  {
    std::lock_guard lock(state.mutex);
    if (auto it = state.answered.find(r); reuse && it != state.answered.end() &&
                                          std::chrono::steady_clock::now() - it->second.second < recent_answer_window()) {
      return it->second.first;
    }
    if (auto it = state.probes.find(r); it != state.probes.end()) {
      running = it->second;
    } else {
      state.probes.emplace(r, mine.get_future().share());
    }
  }
  if (running.valid()) return running.get();
  // This call runs the probe; callers arriving meanwhile wait for its answer.
  try {
    const ProbeResult result = run_probe(r);
    {
      std::lock_guard lock(state.mutex);
      state.probes.erase(r);
      if (result.running) {
        state.answered.insert_or_assign(r, std::make_pair(result, std::chrono::steady_clock::now()));
      } else {
        state.answered.erase(r);
      }
    }
    mine.set_value(result);
    return result;
  } catch (...) {
    {
      std::lock_guard lock(state.mutex);
      state.probes.erase(r);
    }
    mine.set_exception(std::current_exception());
    throw;
  }
}

ProbeResult probe_runtime_once(Runtime r) { return run_probe(r, 1); }

void forget_probe_answers() {
  {
    InFlight& state = in_flight();
    std::lock_guard lock(state.mutex);
    state.answered.clear();
  }
  forget_engine_answers();
}

bool has_running_line(std::string_view s) { return has_line(s, "running"); }

bool says_socket_refused(std::string_view stderr_text) {
  // "permission denied while trying to connect to the Docker daemon socket
  // at unix:///var/run/docker.sock: ..." (newer CLIs: "the docker API at").
  return text::contains(text::ascii_lower(stderr_text),
                        "permission denied while trying to connect to the docker");
}

namespace {

// The chosen engine's probe, whose outcome counts as the engine's last.
ProbeResult probe_chosen(bool reuse) {
  const ProbeResult probe = probe_runtime(chosen_runtime(), reuse);
  if (probe.running) {
    note_engine_answered();
  } else {
    forget_engine_answers();
  }
  return probe;
}

}  // namespace

bool runtime_engine_ready() {
  // A failed query has taken the proof back, so an engine that stopped is
  // probed on the next call.
  if (engine_answered_last()) return true;
  return probe_chosen(true).running;
}

EngineAnswer runtime_answer() {
  const Runtime r = chosen_runtime();
  const ProbeResult probe = probe_chosen(false);
  if (!probe.running) return {std::nullopt, probe.refused};
  std::string label = runtime_label_of(r);
  if (!probe.server_version.empty()) label += " " + probe.server_version;
  return {label, false};
}

std::optional<std::string> runtime_label() { return runtime_answer().label; }

std::string not_running_message(Runtime r) {
  if (r == Runtime::Podman) {
    return "Podman chưa chạy. Vui lòng khởi động Podman (chạy \"podman machine start\") rồi thử lại.";
  }
  return "Docker chưa chạy. Vui lòng mở Docker Desktop và thử lại.";
}

Status require_engine_running() {
  if (engine_answered_last()) return {};
  const ProbeResult probe = probe_chosen(false);
  if (probe.running) return {};
  if (probe.refused) return fail(kSocketRefusedMessage);
  return fail(not_running_message(chosen_runtime()));
}

}  // namespace dorvex
