#include "detect.h"

#include <chrono>
#include <mutex>

#include "common/text.h"
#include "docker/cli.h"
#include "docker/engine_query.h"
#include "docker/probe.h"
#include "platform/host.h"

namespace dorvex {
namespace {

// Where the engines run on the machine itself, a docker CLI whose engine
// does not answer gives way to a Podman that does. On Windows the engines
// live in Docker Desktop's or Podman's machine, which the user starts.
#ifdef _WIN32
constexpr bool kPreferAnsweringEngine = false;
#else
constexpr bool kPreferAnsweringEngine = true;
#endif

bool any_exists(const platform::Host& host, const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    if (host.exists(p)) return true;
  }
  return false;
}

}  // namespace

bool docker_cli_is_podman() {
  const auto& host = platform::host();
  const auto path = resolve_cli_path(host, Runtime::Docker);
  if (!path) return false;

  BlockingCommand cmd = hidden_command(*path);
  cmd.args = {"--version"};
  RunOptions options;
  options.stdin_mode = StdinMode::Null;
  // A CLI that has not answered after 3 s is killed; its output is ignored.
  options.deadline = std::chrono::seconds(3);
  const RunResult run = run_blocking(cmd, options);
  const std::string out = run ? text::decode_utf8_lossy(run.output().out) : std::string();
  if (text::contains(text::ascii_lower(out), "podman")) return true;

  // A docker that is a link to podman is recognised by its real name.
  const auto name = host.canonical_file_name(*path);
  return name && text::contains(text::ascii_lower(*name), "podman");
}

bool cli_installed(Runtime r) {
  const auto& host = platform::host();
  if (resolve_cli_path(host, r)) return true;
  if (any_exists(host, host.cli_install_markers(r))) return true;
  return where_cli(bare_program_name(r)).has_value();
}

InstallDetection detect_installations() {
  const auto& host = platform::host();
  InstallDetection d;
  d.docker_desktop_installed = any_exists(host, host.docker_desktop_markers());
  d.docker_cli_found = resolve_cli_path(host, Runtime::Docker).has_value();
  d.docker_cli_is_podman = docker_cli_is_podman();
  d.podman_cli_found = cli_installed(Runtime::Podman);
  return d;
}

Runtime choose_runtime(const InstallDetection& d) {
  const bool podman = !d.docker_desktop_installed && (!d.docker_cli_found || d.docker_cli_is_podman) &&
                      d.podman_cli_found;
  return podman ? Runtime::Podman : Runtime::Docker;
}

Runtime choose_runtime(const InstallDetection& d, bool prefer_answering,
                       const std::function<bool(Runtime)>& answers) {
  const Runtime r = choose_runtime(d);
  if (r != Runtime::Docker || !prefer_answering || d.docker_desktop_installed || !d.docker_cli_found ||
      d.docker_cli_is_podman || !d.podman_cli_found) {
    return r;
  }
  if (answers(Runtime::Docker) || !answers(Runtime::Podman)) return Runtime::Docker;
  return Runtime::Podman;
}

bool answers_for_choice(Runtime r) {
  // Docker, asked first, costs one failed query when it does not answer; a
  // Podman that answers then needs no probe before the first command.
  if (r == Runtime::Docker) return probe_runtime_once(r).running;
  return probe_runtime(r).running;
}

Runtime choose_runtime() {
  bool podman_answered = false;
  const Runtime r = choose_runtime(installation_detection(), kPreferAnsweringEngine, [&](Runtime asked) {
    const bool answered = answers_for_choice(asked);
    if (asked == Runtime::Podman) podman_answered = answered;
    return answered;
  });
  if (r == Runtime::Podman && podman_answered) note_engine_answered();
  return r;
}

const InstallDetection& installation_detection() {
  // A function-local static is initialised once; concurrent first readers
  // wait for it.
  static const InstallDetection cell = detect_installations();
  return cell;
}

Runtime chosen_runtime() {
  static const Runtime cell = choose_runtime();
  return cell;
}

std::optional<std::string> find_kiro_exe() {
  const auto& host = platform::host();
  for (const auto& candidate : host.kiro_candidates()) {
    if (host.exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> where_first_line(const std::string& name) {
  const auto& host = platform::host();
  return first_output_line(host.where(name, false), host.console_bytes_are_latin1());
}

}  // namespace dorvex
