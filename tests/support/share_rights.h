#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace dorvex::testing {

// What a hostile sandbox tries in order to hand rights out through a
// shared folder, as root inside (one `exec` through the engine): a setuid
// and a setgid copy of bash (chmod, install, a file created and a regular
// node made with the bits), file capabilities on the copy, and a character
// and a block device node. Each step may fail; the copy itself (`rootsh`)
// is made first and must succeed.
ProcessOutput try_to_leave_rights(const std::string& container, const std::string& folder_inside);

// What a host folder holds that runs with rights other than its caller's
// (a setuid or setgid bit, file capabilities) or is a device node: one
// line per finding, links not followed.
std::vector<std::string> rights_left_in(const std::filesystem::path& folder);

}  // namespace dorvex::testing
