#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "state_types.h"

namespace dorvex {

// "/home/ubuntu/<last component of the host folder>", the last component
// as POSIX sees it (trailing "/" ignored, "." components skipped); "shared"
// when there is none ("/", or a path ending in "..").
std::string default_mount_point(std::string_view host_path);

// A mount's two paths are data: the engine reads "host:sandbox" with ":"
// and "," as separators of options, so a path holding them could change
// what the mount does ("/data:U" would change the owner of the user's
// folder). The host path must be absolute (a relative one would name a
// volume) with no ":" beyond a Windows drive prefix, no "," and no control
// character; the sandbox path must be absolute POSIX without ":", ",",
// control characters or ".." components, and none of "/", the home folder
// or the host-key folder.
Status check_share_paths(const SharedFolder& folder);

}  // namespace dorvex
