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

// How one host path lies against another, by their components ("/", and
// on Windows "\\" too, with letters compared without case; "." dropped,
// ".." taking the component before it, never a drive or share prefix).
enum class PathRelation { Apart, Same, Inside, Around };
PathRelation host_path_relation(std::string_view path, std::string_view other, bool windows_paths);

// Whether one host folder is inside, equal to or around the other. Two such
// shares would let a sandbox that holds the outer one put a link where the
// inner one is, which the engine follows at the next start.
bool host_paths_overlap(std::string_view a, std::string_view b, bool windows_paths);

// A share that is already in place, and where.
struct PlacedShare {
  std::string sandbox;
  SharedFolder folder;
  // The share that the new one replaces (its sandbox, its mount point). Its
  // container runs on until the new one starts, so it is in the way like
  // any other, but for the same folder again.
  bool replaced = false;
};

// A new share: the path as the user chose it, the folder it leads to, and
// the places of the links met on the way (platform::walk_path).
struct ChosenFolder {
  std::string chosen;
  std::string resolved;
  std::vector<std::string> links;
};

// Refuses a new share that a sandbox could have steered, naming the share
// in the way: a link met on the way that lies in a placed share's folder
// (its sandbox may have put it there), or a chosen path or resolved folder
// inside, equal to or around a placed share's folder.
Status check_share_apart(const ChosenFolder& folder, const std::vector<PlacedShare>& placed, bool windows_paths);

}  // namespace dorvex
