#include "docker/ssh_port.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "common/os_error.h"
#include "common/text.h"
#include "platform/loopback.h"

namespace dorvex {
namespace {

// Whether a listener could be opened on 127.0.0.1:port just now, and the
// port it got. The listener is closed again on return.
Result<std::uint16_t> try_listen(std::uint16_t port) {
  auto listener = platform::LoopbackListener::open(port);
  if (!listener) return std::move(listener).take_error();
  return listener->port();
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
