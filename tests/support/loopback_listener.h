#pragma once

#include <cstdint>

namespace dorvex::testing {

// A listening TCP socket on 127.0.0.1 with a port of the system's choice;
// throws when it cannot be made.
int listen_on_loopback(std::uint16_t& port);

// The next connection, or -1 when none came within `wait_ms`.
int accept_within(int listen_fd, int wait_ms);

}  // namespace dorvex::testing
