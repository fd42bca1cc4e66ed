/*
 * Tests the effective user ID for root, but reports the real IDs.
 */
#include "platform/privilege.h"

#include <unistd.h>

namespace dorvex::platform {

bool running_as_root() { return ::geteuid() == 0; }

std::optional<UserIds> user_ids() { return UserIds{::getuid(), ::getgid()}; }

}  // namespace dorvex::platform
