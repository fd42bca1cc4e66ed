/*
 * Hands a downloaded package to the privileged step in a child process, waits for it, and turns
 * its end into one error text. check_package_installable builds the same kind of command without
 * running it, so a missing pkexec or helper shows up early. start_program launches a program and
 * reports only whether the start worked.
 */
#include "installer/package_install.h"

#include <cerrno>
#include <chrono>

#include "common/os_error.h"
#include "common/text.h"
#include "installer/exit_status.h"

namespace dorvex {
namespace {

// The step waits for apt-get (its own limit is 30 minutes) after the
// password dialog.
constexpr auto kHelperDeadline = std::chrono::minutes(40);

// The privileged step's exit status when it refused, with its reason on stderr.
constexpr int kHelperRefused = 1;

}  // namespace

// `helper` must hold at least the program's path, as its first element also names the step in the
// last error text.
Status install_debian_package(const std::filesystem::path& package, const std::vector<std::string>& helper,
                              const PrivilegeFacts& facts) {
  std::vector<std::string> argv = helper;
  argv.push_back(package.string());
  auto cmd = privileged_command(argv, facts);
  if (!cmd) return std::move(cmd).take_error();
  RunOptions options;
  options.deadline = kHelperDeadline;
  const RunResult r = run_process(cmd->spec, options);
  if (!r) return fail(cmd->runner + ": " + r.error().message);
  const ProcessOutput& out = r.output();
  if (out.success()) return {};
  // These two codes are pkexec's own only when pkexec was the runner. When root runs the helper
  // directly, the same numbers belong to the helper and fall through to the cases below.
  if (cmd->runner == "pkexec" && out.exited && (out.exit_code == 126 || out.exit_code == 127)) {
    return fail(exited_with_text("pkexec", out));
  }
  const std::string said(text::trim(text::decode_utf8_lossy(out.err)));
  // A refusal without text, another exit code or a death by signal gets the general text below
  // instead.
  if (out.exited && out.exit_code == kHelperRefused && !said.empty()) return fail(said);
  return fail(exited_with_text(std::filesystem::path(helper.front()).filename().string(), out));
}

Status check_package_installable(const std::vector<std::string>& helper, const PrivilegeFacts& facts) {
  std::vector<std::string> argv = helper;
  // privileged_command wants non-empty arguments and does not look for this file, so the path need
  // not exist.
  argv.push_back("/package.deb");  // the shape of the real call
  if (auto cmd = privileged_command(argv, facts); !cmd) return std::move(cmd).take_error();
  if (!platform::host().is_existing_file(helper.front())) {
    return fail(std::filesystem::path(helper.front()).filename().string() + ": " + os_error_text(ENOENT));
  }
  return {};
}

Status start_program(const ProcessSpec& spec) {
  auto started = spawn_detached(spec);
  if (!started) return fail("the program " + spec.program + " could not be started: " + started.error());
  return {};
}

}  // namespace dorvex
