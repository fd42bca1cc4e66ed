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

// The paths of a new share, before any engine call: the rules of
// check_mount_values, and further a host path that is absolute (a relative
// one would name a volume) and a sandbox path without ".." components that
// is none of "/", the home folder and the host-key folder.
Status check_share_paths(const SharedFolder& folder);

}  // namespace dorvex
