#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.h"
#include "common/result.h"
#include "installer/privileged.h"
#include "platform/prerequisites.h"

namespace dorvex {

inline constexpr const char* kInstallerProgressEvent = "installer-progress";
inline constexpr const char* kInstallingMessage = "Đang bật OpenSSH Client…";
inline constexpr const char* kInstalledMessage = "Đã bật OpenSSH Client";
inline constexpr const char* kNoAptMessage =
    "Không tìm thấy apt-get trên máy này. Hãy cài gói openssh-client bằng trình quản lý gói của hệ thống.";

// Sends "installer-progress" {stage, percent, message} to every window; a
// failed emission is dropped.
void emit_installer_progress(AppHandle& app, const std::string& stage, std::optional<std::uint8_t> percent,
                             const std::string& message);

// The outer PowerShell's three arguments (Windows). It starts an elevated
// PowerShell that adds the capability, waits for it and exits with its
// exit code, so a failed or refused install is never reported as success.
std::vector<std::string> powershell_capability_args();

// What decides how the client is installed here.
struct SshInstallFacts {
  platform::SshClientInstall kind = platform::SshClientInstall::DebianPackage;
  PrivilegeFacts privilege;
  std::optional<std::string> apt_get;  // its path, when present
};
SshInstallFacts ssh_install_facts();

// The command that installs the client and the name its failures carry
// ("PowerShell", "pkexec", or "apt-get" when run as root); fails when the
// tools it needs are missing.
Result<PrivilegedCommand> ssh_client_install_command(const SshInstallFacts& facts);

// The command's body: "installing", the install, then "done" on success.
// Failures: the tools are missing, the install could not be started (the
// OS text) or ended with an error ("<runner> exited with <status>: <stderr>").
Status install_ssh_client(AppHandle& app, const SshInstallFacts& facts);
Status install_ssh_client(AppHandle& app);

}  // namespace dorvex
