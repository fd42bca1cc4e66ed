/*
 * Opens and closes the loopback listener with POSIX sockets; open returns either a listening
 * socket with its actual port or the OS error text.
 */
#include "platform/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

namespace dorvex::platform {

Result<LoopbackListener> LoopbackListener::open(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error_text(errno));
  // From here held owns fd, so each early return closes it, after the error text has been built
  // from errno.
  LoopbackListener held(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail(os_error_text(errno));
  if (::listen(fd, 1) != 0) return fail(os_error_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(os_error_text(errno));
  // Read back from the system because a requested port of 0 is replaced by a real one in bind.
  held.port_ = ntohs(addr.sin_port);
  return held;
}

void LoopbackListener::close() {
  if (socket_ != kNone) ::close(static_cast<int>(socket_));
  socket_ = kNone;
}

}  // namespace dorvex::platform
