#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "installer/privileged.h"
#include "platform/process.h"

namespace dorvex {

// Where the Debian package puts the program, and the privileged step of
// its self-update (root-owned, run through pkexec by this fixed path).
inline constexpr const char* kInstalledProgram = "/usr/bin/dorvex-halvik-sandbox";
inline constexpr const char* kUpdateHelper = "/usr/libexec/dorvex-halvik-sandbox/dorvex-update-install";

// Runs the privileged step (`helper`, the package's path appended) with
// administrator rights and waits for it. Its refusal is its own one-line
// text; pkexec's own refusal (126, 127) is named as pkexec's.
Status install_debian_package(const std::filesystem::path& package, const std::vector<std::string>& helper,
                              const PrivilegeFacts& facts);

// Whether `helper` can be run with administrator rights here: pkexec when
// not root, and the step itself on disk. The texts are those the hand-over
// would fail with, given before anything is downloaded.
Status check_package_installable(const std::vector<std::string>& helper, const PrivilegeFacts& facts);

// Starts a program that outlives this one; a failure to start is reported.
Status start_program(const ProcessSpec& spec);

}  // namespace dorvex
