#include "platform/prerequisites.h"

namespace dorvex::platform {

SshClientInstall ssh_client_install_kind() { return SshClientInstall::WindowsCapability; }

// There is no apt-get on Windows.
std::string apt_get_path() { return {}; }

// Podman on Windows always runs in a machine.
bool podman_runs_natively() { return false; }

std::string docker_desktop_launcher() { return "C:\\Program Files\\Docker\\Docker\\Docker Desktop.exe"; }

bool docker_runs_as_service() { return false; }

}  // namespace dorvex::platform
