#include "docker/ssh_port.h"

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

}  // namespace

std::uint32_t ssh_port_start_offset(std::string_view name) {
  return static_cast<std::uint32_t>(text::fnv1a_update(text::kFnvOffset, name) % kSshPortCount);
}

std::uint16_t ssh_port_candidate(std::uint32_t start, std::uint32_t k) {
  const std::uint32_t step = (start % kSshPortCount + k % kSshPortCount) % kSshPortCount;
  return static_cast<std::uint16_t>(kSshPortFirst + step);
}

Result<std::uint16_t> pick_ssh_port(std::string_view name) {
  const std::uint32_t start = ssh_port_start_offset(name);
  for (std::uint32_t k = 0; k < kSshPortCount; ++k) {
    if (Result<std::uint16_t> got = try_listen(ssh_port_candidate(start, k))) return got;
  }
  return try_listen(0);
}

}  // namespace dorvex
