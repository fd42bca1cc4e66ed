#pragma once

#include <string>

namespace dorvex::platform {

// How the program helps a user meet its prerequisites on this platform.
//
// Windows: the OpenSSH client is a Windows capability added through an
// elevated PowerShell; the Podman engine always lives in a machine; Docker
// Desktop is "C:\Program Files\Docker\Docker\Docker Desktop.exe".
// Linux: the client is Debian's openssh-client package, installed through
// polkit; native Podman needs no machine (one is started only where one is
// defined); Docker Desktop for Linux starts from its launcher under /opt.
enum class SshClientInstall { WindowsCapability, DebianPackage };

SshClientInstall ssh_client_install_kind();
// Where apt-get is expected (Linux only).
std::string apt_get_path();
// Whether Podman can run without a machine.
bool podman_runs_natively();
// The Docker Desktop program that the engine start opens when it exists.
std::string docker_desktop_launcher();
// Whether Docker Engine can run as a system service of its own, without
// Docker Desktop (Linux).
bool docker_runs_as_service();

}  // namespace dorvex::platform
