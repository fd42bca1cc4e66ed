#pragma once

namespace dorvex::platform {

// Whether the program runs with the rights to change the system itself
// (root on POSIX), so a system change needs no elevation helper.
bool running_as_root();

}  // namespace dorvex::platform
