/*
 * Brings the chosen engine up and waits until it answers. The start step depends on the runtime: a
 * Podman machine through its CLI, Docker Desktop as a detached process, or nothing where Docker
 * may be a service and there is no Desktop. Success is judged by the label that the facts report,
 * not by the start command, though a failed launch of Docker Desktop ends the start. Facts, clock
 * and options are passed in, so the wait can run without a real engine.
 */
#include "installer/engine_start.h"

#include "common/text.h"
#include "docker/cli.h"
#include "platform/host.h"
#include "platform/prerequisites.h"
#include "platform/process.h"

namespace dorvex {
namespace {

// Fills `options` besides returning the command. Both must go to the same run_engine_command call,
// or the time limit and the null stdin are lost.
EngineCommand podman_machine_command(std::initializer_list<std::string> args, std::chrono::milliseconds limit,
                                     RunOptions& options) {
  EngineCommand cmd = cli_command(Runtime::Podman);
  cmd.with_args(args);
  cmd.kill_on_abandon = true;
  options.stdin_mode = StdinMode::Null;
  options.deadline = limit;
  return cmd;
}

// Whether `podman machine list` names any machine.
bool podman_machine_defined(const EngineStartOptions& options) {
  RunOptions run;
  const EngineCommand cmd = podman_machine_command({"machine", "list", "--format", "{{.Name}}"},
                                                   options.machine_list_limit, run);
  const RunResult r = run_engine_command(cmd, run);
  // A listing that fails or exits with an error counts as no machine, so a native Podman is then
  // left alone.
  if (!r || !r.output().success()) return false;
  const std::string out = text::decode_utf8_lossy(r.output().out);
  for (std::string_view line : text::lines(out)) {
    if (!text::trim(line).empty()) return true;
  }
  return false;
}

// Every outcome of the start is ignored: the polls tell whether it worked.
void start_podman(const EngineStartOptions& options) {
  // The list is read only where Podman runs natively; elsewhere the machine start is tried without
  // asking.
  if (options.podman_runs_natively && !podman_machine_defined(options)) return;
  RunOptions run;
  const EngineCommand cmd = podman_machine_command({"machine", "start"}, options.machine_start_limit, run);
  (void)run_engine_command(cmd, run);
}

bool has_docker_desktop(const EngineStartOptions& options) {
  return !options.docker_desktop.empty() && platform::host().exists(options.docker_desktop);
}

Status start_docker(const EngineStartOptions& options) {
  // A missing launcher is no error here: the caller goes on to poll, and an engine started by
  // other means is still found.
  if (!has_docker_desktop(options)) return {};
  ProcessSpec spec;
  spec.program = options.docker_desktop;
  spec.creation_flags = CREATE_NO_WINDOW;
  extend_path_env(spec);
  return spawn_detached(spec);
}

}  // namespace

EngineStartOptions engine_start_options() {
  EngineStartOptions options;
  options.podman_runs_natively = platform::podman_runs_natively();
  options.docker_desktop = platform::docker_desktop_launcher();
  options.docker_runs_as_service = platform::docker_runs_as_service();
  return options;
}

Result<std::string> start_engine(const EngineFacts& facts, Clock& clock, const EngineStartOptions& options) {
  if (!engine_installed(facts)) return fail(kNoEngineMessage);
  if (facts.runtime() == Runtime::Podman) {
    start_podman(options);
  } else if (options.docker_runs_as_service && !has_docker_desktop(options)) {
    // Nothing here starts Docker: the engine answers now, or the user
    // learns what to do at once instead of after a minute of polls.
    const EngineAnswer answer = facts.answer();
    if (answer.label) return *answer.label;
    return fail(answer.refused ? kSocketRefusedMessage : kNoDockerDesktopMessage);
  } else if (Status s = start_docker(options); !s) {
    return std::move(s).take_error();
  }
  // The pause also follows the last poll, so an engine that stays silent costs 60 pauses of one
  // second plus the time of 60 probes.
  for (int poll = 1; poll <= kEngineStartPolls; ++poll) {
    const EngineAnswer answer = facts.answer();
    if (answer.label) return *answer.label;
    // A refusal ends the wait at once, while a missing label alone leads to the next poll.
    if (answer.refused) return fail(kSocketRefusedMessage);
    clock.sleep_for(kEngineStartPause);
  }
  return fail(kEngineNotUpMessage);
}

Result<std::string> start_engine() {
  return start_engine(process_engine_facts(), *system_clock(), engine_start_options());
}

}  // namespace dorvex
