#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace dorvex {

inline constexpr std::uint16_t kSshPortFirst = 20000;
inline constexpr std::uint32_t kSshPortCount = 10000;

// Where the search for the name's port starts in the range: 64-bit FNV-1a
// of the name's bytes, modulo the range's size. The same name always starts
// at the same port, so a sandbox tends to get its old port back.
std::uint32_t ssh_port_start_offset(std::string_view name);

// The port tried at step `k` from `start`, wrapping from the range's end to
// its beginning.
std::uint16_t ssh_port_candidate(std::uint32_t start, std::uint32_t k);

// A chosen port, held within the process until released (or destroyed):
// no other choice returns it meanwhile. The caller keeps it until its
// create or start has ended, when the engine has published the port.
class [[nodiscard]] HeldPort {
 public:
  HeldPort() = default;
  explicit HeldPort(std::uint16_t port) : port_(port), held_(true) {}
  ~HeldPort() { release(); }
  HeldPort(HeldPort&& o) noexcept : port_(o.port_), held_(std::exchange(o.held_, false)) {}
  HeldPort& operator=(HeldPort&& o) noexcept;
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  std::uint16_t port() const { return port_; }
  void release() noexcept;

 private:
  std::uint16_t port_ = 0;
  bool held_ = false;
};

// A loopback port that could be bound just now, that no other choice of
// this process holds and that is not among `taken`, tried from the name's
// start offset through the range; when all are taken, one the system
// assigns. The port is not bound for the caller (the engine must be able to
// publish it), only held in the process.
Result<HeldPort> pick_ssh_port(std::string_view name, const std::set<std::uint16_t>& taken = {});

// The ports that belong to sandboxes although nothing may listen on them
// now: published by a container of the program, running or not (a stopped
// one takes its port back when it starts), or named by one of the
// program's Host blocks (its alias would log in to whatever listens
// there). An error when the engine or the SSH configuration cannot be read.
// With `containers`, those of one inspect_all_containers() already read.
Result<std::set<std::uint16_t>> sandbox_ports();
Result<std::set<std::uint16_t>> sandbox_ports(const std::vector<nlohmann::json>& containers);

// The port of a new sandbox or of a heal: pick_ssh_port past sandbox_ports().
Result<HeldPort> pick_sandbox_port(std::string_view name);
Result<HeldPort> pick_sandbox_port(std::string_view name, const std::vector<nlohmann::json>& containers);
// The same with the ports of the program's containers already read
// (ContainerFacts); those of the Host blocks are added.
Result<HeldPort> pick_sandbox_port(std::string_view name, std::set<std::uint16_t> container_ports);

// Adds every host port that an inspect object's configuration binds,
// running or not.
void add_bound_ports(const nlohmann::json& container, std::set<std::uint16_t>& out);

}  // namespace dorvex
