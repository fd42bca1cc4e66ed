/*
 * Gives fixed answers for Debian-style Linux; nothing is probed, so a returned path may name a
 * program that is not installed.
 */
#include "platform/prerequisites.h"

namespace dorvex::platform {

SshClientInstall ssh_client_install_kind() { return SshClientInstall::DebianPackage; }

std::string apt_get_path() { return "/usr/bin/apt-get"; }

bool podman_runs_natively() { return true; }

std::string docker_desktop_launcher() { return "/opt/docker-desktop/bin/docker-desktop"; }

bool docker_runs_as_service() { return true; }

}  // namespace dorvex::platform
