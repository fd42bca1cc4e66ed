/*
 * Opens and closes the loopback listener with Winsock. open starts the library first, then hands
 * the new socket to a LoopbackListener, whose destructor closes it on each later failure.
 */
#include "platform/loopback.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32.h"

namespace dorvex::platform {
namespace {

std::string socket_error_text() { return win32::error_text(static_cast<DWORD>(::WSAGetLastError())); }

bool start_winsock() {
  // Winsock must be started before a socket is made. The static runs WSAStartup once per process
  // and keeps the result, a failure included.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

Result<LoopbackListener> LoopbackListener::open(std::uint16_t port) {
  if (!start_winsock()) return fail(socket_error_text());
  // The handle is not inheritable, so a child process cannot keep the port occupied after this
  // object closes it.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail(socket_error_text());
  LoopbackListener held(static_cast<std::intptr_t>(s), 0);
  // Without it another socket could still bind the port with address reuse.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(port);
  addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail(socket_error_text());
  if (::listen(s, 1) != 0) return fail(socket_error_text());
  int len = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(socket_error_text());
  // For a requested port of 0 this is the one the system picked.
  held.port_ = ::ntohs(addr.sin_port);
  return held;
}

void LoopbackListener::close() {
  if (socket_ != kNone) ::closesocket(static_cast<SOCKET>(socket_));
  socket_ = kNone;
}

}  // namespace dorvex::platform
