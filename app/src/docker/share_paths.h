#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "docker/container.h"
#include "state_types.h"

namespace dorvex {

// "/home/ubuntu/<last component of the host folder>", the last component
// as the platform's paths have it (trailing separators ignored, "."
// components skipped; on Windows "\\" and "/" both separate, and a drive
// or share prefix is no component); "shared" when there is none ("/",
// "C:\\", a path ending in "..").
std::string default_mount_point(std::string_view host_path, bool windows_paths = kWindowsPaths);

// The paths of a new share, before any engine call: the rules of
// check_mount_values, and further a host path that is absolute (a relative
// one would name a volume) and a sandbox path without ".." components that
// is none of "/", the home folder and the host-key folder, and not the
// login keys' folder or below it.
Status check_share_paths(const SharedFolder& folder);

// Whether one host folder is inside, equal to or around the other, by their
// components ("/", and on Windows "\\" too, with letters compared without
// case). Two such shares would let a sandbox that holds the outer one put a
// link where the inner one is, which the engine follows at the next start.
bool host_paths_overlap(std::string_view a, std::string_view b, bool windows_paths);

// A share that is already in place, and where.
struct PlacedShare {
  std::string sandbox;
  SharedFolder folder;
};
// Refuses a new host folder that overlaps one of `placed`, naming it.
Status check_share_apart(const std::string& host_path, const std::vector<PlacedShare>& placed,
                         bool windows_paths);

}  // namespace dorvex
