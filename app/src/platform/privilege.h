#pragma once

#include <optional>

namespace dorvex::platform {

// Whether the program runs with the rights to change the system itself
// (root on POSIX), so a system change needs no elevation helper.
bool running_as_root();

// The real user and group IDs of the program's user; none on Windows,
// where files carry no such IDs.
struct UserIds {
  unsigned uid = 0;
  unsigned gid = 0;
  bool operator==(const UserIds&) const = default;
};
std::optional<UserIds> user_ids();

}  // namespace dorvex::platform
