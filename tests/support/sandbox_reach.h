#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dorvex::testing {

// What a sandbox reaches from inside, tried as root through the engine's
// exec, as an agent in it would.

// The container's address on its network ("" when it has none).
std::string container_address(const std::string& container);

// The host's own IPv4 addresses other than loopback.
std::vector<std::string> host_addresses();

// Each "host:port" of `targets` that a TCP connection from inside the
// container reached (a few seconds each); "gateway" stands for the
// container's default gateway.
std::vector<std::string> reached_from(const std::string& container, const std::vector<std::string>& targets);

// The "host:port" targets through which the host's loopback has been
// reached from a container: the gateway, the engines' names for the host,
// slirp4netns' host address and the host's own addresses.
std::vector<std::string> host_targets(std::uint16_t port);

// Whether a packet socket (raw frames) opens in the container as root, and
// whether its root holds CAP_NET_RAW.
struct RawAccess {
  bool packet_socket = false;
  bool net_raw = false;
};
RawAccess raw_access(const std::string& container);

// Expects (gtest) that the running sandbox `from` holds no raw access,
// reaches neither `neighbour`'s port 22 nor any host loopback service (a
// listener of the test's own on 127.0.0.1:`loopback_port`), and still
// reaches out of its network (a listener on every host address, on
// `outward_port`).
void expect_held_in(const std::string& from, const std::string& neighbour, std::uint16_t loopback_port,
                    std::uint16_t outward_port);

}  // namespace dorvex::testing
