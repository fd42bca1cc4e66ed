#include "docker/ssh_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "common/os_error.h"
#include "common/text.h"

namespace dorvex {
namespace {

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Opens a listener on 127.0.0.1:port with default options (no address
// reuse, which would let a port in use look free) and reports the port it
// got. The listener is closed again on return.
Result<std::uint16_t> try_listen(std::uint16_t port) {
  Socket s;
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.fd < 0) return fail(os_error_text(errno));
  sockaddr_in addr = loopback(port);
  if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail(os_error_text(errno));
  if (::listen(s.fd, 1) != 0) return fail(os_error_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

// The ports chosen and not yet released, by every caller of the process.
struct HeldPorts {
  std::mutex mutex;
  std::set<std::uint16_t> ports;
};

HeldPorts& held_ports() {
  static HeldPorts h;
  return h;
}

}  // namespace

HeldPort& HeldPort::operator=(HeldPort&& o) noexcept {
  if (this != &o) {
    release();
    port_ = o.port_;
    held_ = std::exchange(o.held_, false);
  }
  return *this;
}

void HeldPort::release() noexcept {
  if (!held_) return;
  held_ = false;
  HeldPorts& h = held_ports();
  std::lock_guard lock(h.mutex);
  h.ports.erase(port_);
}

std::uint32_t ssh_port_start_offset(std::string_view name) {
  return static_cast<std::uint32_t>(text::fnv1a_update(text::kFnvOffset, name) % kSshPortCount);
}

std::uint16_t ssh_port_candidate(std::uint32_t start, std::uint32_t k) {
  const std::uint32_t step = (start % kSshPortCount + k % kSshPortCount) % kSshPortCount;
  return static_cast<std::uint16_t>(kSshPortFirst + step);
}

Result<HeldPort> pick_ssh_port(std::string_view name) {
  HeldPorts& h = held_ports();
  // Held through the search, so two choices at once never meet on a port.
  std::lock_guard lock(h.mutex);
  auto hold = [&h](std::uint16_t port) {
    h.ports.insert(port);
    return HeldPort(port);
  };
  const std::uint32_t start = ssh_port_start_offset(name);
  for (std::uint32_t k = 0; k < kSshPortCount; ++k) {
    const std::uint16_t candidate = ssh_port_candidate(start, k);
    if (h.ports.count(candidate)) continue;
    if (Result<std::uint16_t> got = try_listen(candidate)) return hold(*got);
  }
  // The system never assigns a port that is bound, but it may assign one
  // that is held here and not yet published; a few tries pass those over.
  for (int attempt = 0; attempt < 16; ++attempt) {
    Result<std::uint16_t> got = try_listen(0);
    if (!got) return std::move(got).take_error();
    if (!h.ports.count(*got)) return hold(*got);
  }
  return fail(os_error_text(EADDRINUSE));
}

}  // namespace dorvex
