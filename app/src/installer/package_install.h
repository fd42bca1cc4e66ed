#pragma once

#include <filesystem>

#include "common/result.h"
#include "platform/process.h"

namespace dorvex {

// Where the Debian package puts the program.
inline constexpr const char* kInstalledProgram = "/usr/bin/dorvex-halvik-sandbox";

// The argument vector that installs a downloaded Debian package.
std::vector<std::string> apt_install_arguments(const std::filesystem::path& package);

// Installs the package with apt-get (through polkit when not root) and
// waits for it: a non-zero exit is a failure with apt-get's own words.
Status install_debian_package(const std::filesystem::path& package);

// Starts a program that outlives this one; a failure to start is reported.
Status start_program(const ProcessSpec& spec);

}  // namespace dorvex
