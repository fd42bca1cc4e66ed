/*
 * Installs the OpenSSH client through an elevated system tool and tells the windows how it goes.
 * ssh_install_facts looks at the machine, ssh_client_install_command turns those facts into one
 * command without looking again, and install_ssh_client runs it to its end. The "done" event is
 * sent after a successful exit, so a failure leaves "installing" as the last stage sent here.
 */
#include "installer/ssh_client_install.h"

#include <nlohmann/json.hpp>

#include "installer/exit_status.h"
#include "platform/host.h"
#include "platform/process.h"

namespace dorvex {

void emit_installer_progress(AppHandle& app, const std::string& stage, std::optional<std::uint8_t> percent,
                             const std::string& message) {
  nlohmann::ordered_json payload;
  payload["stage"] = stage;
  // Without a percentage the key is still present, as JSON null; both arms need the same type for
  // the conditional to compile.
  payload["percent"] = percent ? nlohmann::ordered_json(*percent) : nlohmann::ordered_json(nullptr);
  payload["message"] = message;
  (void)app.emit(kInstallerProgressEvent, payload);
}

// 'Stop' makes a failed Start-Process end the script with an error; otherwise it would go on to
// read ExitCode from an empty $p.
std::vector<std::string> powershell_capability_args() {
  return {"-NoProfile", "-Command",
          "$ErrorActionPreference = 'Stop'; "
          "$p = Start-Process powershell -Verb RunAs -ArgumentList "
          "'-NoProfile','-Command','Add-WindowsCapability -Online -Name OpenSSH.Client~~~~0.0.1.0' "
          "-Wait -PassThru; exit $p.ExitCode"};
}

SshInstallFacts ssh_install_facts() {
  SshInstallFacts facts;
  facts.kind = platform::ssh_client_install_kind();
  if (facts.kind == platform::SshClientInstall::DebianPackage) {
    // Looked up for the Debian kind alone; the Windows branch of ssh_client_install_command
    // returns before it reads either value.
    facts.privilege = privilege_facts();
    const std::string apt = platform::apt_get_path();
    if (platform::host().is_existing_file(apt)) facts.apt_get = apt;
  }
  return facts;
}

Result<PrivilegedCommand> ssh_client_install_command(const SshInstallFacts& facts) {
  if (facts.kind == platform::SshClientInstall::WindowsCapability) {
    PrivilegedCommand cmd;
    cmd.spec.program = "powershell";
    cmd.spec.args = powershell_capability_args();
    cmd.spec.creation_flags = CREATE_NO_WINDOW;
    cmd.runner = "PowerShell";
    return cmd;
  }
  if (!facts.apt_get) return fail(kNoAptMessage);
  return privileged_command({*facts.apt_get, "install", "-y", "openssh-client"}, facts.privilege);
}

Status install_ssh_client(AppHandle& app, const SshInstallFacts& facts) {
  emit_installer_progress(app, "installing", std::nullopt, kInstallingMessage);
  auto cmd = ssh_client_install_command(facts);
  if (!cmd) return std::move(cmd).take_error();
  // No time limit: the call waits for the user to answer the elevation
  // prompt. Nothing reads stdin, so no child can wait on a terminal.
  RunOptions options;
  options.stdin_mode = StdinMode::Null;
  options.output = OutputMode::Capture;
  const RunResult run = run_process(cmd->spec, options);
  // No result means the program did not start; a bad exit status is a separate case, named after
  // the runner.
  if (!run) return fail(run.error().message);
  if (!run.output().success()) return fail(exited_with_text(cmd->runner, run.output()));
  emit_installer_progress(app, "done", 100, kInstalledMessage);
  return {};
}

Status install_ssh_client(AppHandle& app) { return install_ssh_client(app, ssh_install_facts()); }

}  // namespace dorvex
