/*
 * Picks a loopback port for a sandbox's SSH and keeps it reserved within the process until its
 * HeldPort is released. The pick_sandbox_port forms gather the ports already spoken for, from
 * containers and from program_host_ports, and end in pick_ssh_port. That one probes candidates in
 * an order fixed by the sandbox name, then falls back to ports the system assigns. Picks and
 * releases share one set guarded by a mutex.
 */
#include "docker/ssh_port.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/os_error.h"
#include "common/text.h"
#include "docker/container.h"
#include "docker/sandbox_volumes.h"
#include "platform/loopback.h"
#include "ssh_config.h"

namespace dorvex {
namespace {

// Whether a listener could be opened on 127.0.0.1:port just now, and the
// port it got. The listener is closed again on return.
Result<std::uint16_t> try_listen(std::uint16_t port) {
  auto listener = platform::LoopbackListener::open(port);
  if (!listener) return std::move(listener).take_error();
  // Port 0 asks the system to assign a port, so the real number has to be read back from the
  // listener.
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

void add_bound_ports(const nlohmann::json& container, std::set<std::uint16_t>& out) {
  // HostConfig holds the bindings asked for at creation, so a stopped container's port counts too.
  // A HostPort of "0" names no fixed port and is skipped below.
  const auto host_config = container.find("HostConfig");
  if (host_config == container.end() || !host_config->is_object()) return;
  const auto bindings = host_config->find("PortBindings");
  if (bindings == host_config->end() || !bindings->is_object()) return;
  for (const auto& [container_port, list] : bindings->items()) {
    if (!list.is_array()) continue;
    for (const auto& binding : list) {
      if (!binding.is_object()) continue;
      const auto host_port = binding.find("HostPort");
      std::uint16_t port = 0;
      if (host_port != binding.end() && host_port->is_string() &&
          text::parse_u16(host_port->get_ref<const std::string&>(), port) && port != 0) {
        out.insert(port);
      }
    }
  }
}

HeldPort& HeldPort::operator=(HeldPort&& o) noexcept {
  if (this != &o) {
    // The port held so far is given back before the other is taken over. The exchange leaves the
    // source holding nothing, so its own release will not erase the port from under the new owner.
    release();
    port_ = o.port_;
    held_ = std::exchange(o.held_, false);
  }
  return *this;
}

// Locks the registry's mutex, which is not recursive, so a thread that already has it must not
// release a held port. Clearing held_ first makes a second call do nothing.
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
  // Wraps around the range: if the count were 10, start 8 and k 3 would give step 1. Reducing both
  // terms first keeps the sum from overflowing.
  const std::uint32_t step = (start % kSshPortCount + k % kSshPortCount) % kSshPortCount;
  return static_cast<std::uint16_t>(kSshPortFirst + step);
}

Result<HeldPort> pick_ssh_port(std::string_view name, const std::set<std::uint16_t>& taken) {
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
    if (h.ports.count(candidate) || taken.count(candidate)) continue;
    // try_listen has closed its listener by now, leaving the port free for the engine to bind;
    // from here the held set is what keeps other picks of this process off it.
    if (Result<std::uint16_t> got = try_listen(candidate)) return hold(*got);
  }
  // The system never assigns a port that is bound, but it may assign one
  // that is held here and not yet published; a few tries pass those over.
  for (int attempt = 0; attempt < 16; ++attempt) {
    Result<std::uint16_t> got = try_listen(0);
    if (!got) return std::move(got).take_error();
    if (!h.ports.count(*got) && !taken.count(*got)) return hold(*got);
  }
  return fail(os_error_text(EADDRINUSE));
}

Result<std::set<std::uint16_t>> sandbox_ports() {
  auto containers = inspect_all_containers();
  if (!containers) return std::move(containers).take_error();
  return sandbox_ports(*containers);
}

Result<std::set<std::uint16_t>> sandbox_ports(const std::vector<nlohmann::json>& containers) {
  std::set<std::uint16_t> ports;
  for (const auto& c : containers) {
    if (has_program_label(c)) add_bound_ports(c, ports);
  }
  auto named = program_host_ports();
  if (!named) return std::move(named).take_error();
  ports.insert(named->begin(), named->end());
  return ports;
}

Result<HeldPort> pick_sandbox_port(std::string_view name) {
  auto taken = sandbox_ports();
  if (!taken) return std::move(taken).take_error();
  return pick_ssh_port(name, *taken);
}

Result<HeldPort> pick_sandbox_port(std::string_view name, const std::vector<nlohmann::json>& containers) {
  auto taken = sandbox_ports(containers);
  if (!taken) return std::move(taken).take_error();
  return pick_ssh_port(name, *taken);
}

Result<HeldPort> pick_sandbox_port(std::string_view name, std::set<std::uint16_t> container_ports) {
  auto named = program_host_ports();
  if (!named) return std::move(named).take_error();
  // The set was passed by value, so adding to it leaves the caller's own set as it was.
  container_ports.insert(named->begin(), named->end());
  return pick_ssh_port(name, container_ports);
}

}  // namespace dorvex
