#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "installer/semver.h"

namespace dorvex {

// The signature's file beside a package handed to the privileged step.
inline constexpr const char* kSignatureSuffix = ".minisig";

// The argument vector that installs a package file that only root can
// change; DEBIAN_FRONTEND goes in through env, as pkexec and sudo clear the
// environment.
std::vector<std::string> apt_install_arguments(const std::filesystem::path& package);

// The privileged step of a self-update, run as root. The package and its
// signature (Base64 text, in `package` + ".minisig") lie where their user
// can still change them, so root reads them once into a folder only root
// can write and checks that copy: the signature with `pubkey` (the
// program's built-in key), the package's name, and a version newer than
// `own_version`. Only then does `install` (apt-get) install the copy.
using PackageInstaller = std::function<Status(const std::filesystem::path& checked_copy)>;
Status apt_install(const std::filesystem::path& package);
Status install_package_as_root(const std::filesystem::path& package, const std::string& pubkey,
                               const Semver& own_version, const PackageInstaller& install = apt_install);

}  // namespace dorvex
