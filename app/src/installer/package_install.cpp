#include "installer/package_install.h"

#include <chrono>

#include "installer/exit_status.h"
#include "installer/privileged.h"

namespace dorvex {
namespace {

// apt-get may wait on a slow mirror for dependencies; it never waits for input.
constexpr auto kAptDeadline = std::chrono::minutes(30);

}  // namespace

std::vector<std::string> apt_install_arguments(const std::filesystem::path& package) {
  return {"/usr/bin/apt-get", "install", "-y", "--no-install-recommends", package.string()};
}

Status install_debian_package(const std::filesystem::path& package) {
  auto cmd = privileged_command(apt_install_arguments(package));
  if (!cmd) return std::move(cmd).take_error();
  cmd->spec.set_env("DEBIAN_FRONTEND", "noninteractive");
  RunOptions options;
  options.deadline = kAptDeadline;
  const RunResult r = run_process(cmd->spec, options);
  if (!r) return fail(cmd->runner + ": " + r.error().message);
  if (!r.output().success()) return fail(exited_with_text("apt-get install", r.output()));
  return {};
}

Status start_program(const ProcessSpec& spec) {
  auto started = spawn_detached(spec);
  if (!started) return fail("the program " + spec.program + " could not be started: " + started.error());
  return {};
}

}  // namespace dorvex
