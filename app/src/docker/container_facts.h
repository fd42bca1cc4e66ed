#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace dorvex {

// What a creation must know of every container of the engine, the user's
// own included, before it chooses its volumes, its port and its network.
struct ContainerFacts {
  // Every name a container has.
  std::set<std::string> names;
  // The host ports that the program's containers publish, running or not.
  std::set<std::uint16_t> sandbox_ports;
  // The volumes that some container mounts, and the networks some
  // container is on (each counted once: whether used is what matters).
  std::map<std::string, int> volume_users;
  std::map<std::string, int> network_users;
};

// Read in two queries whatever the number of containers: one listing of
// every container (names, published ports, networks, labels) and the
// volumes in use (`volume ls --filter dangling=false`). Docker lists no
// port for a container that is not running, so the program's containers
// whose line shows none are inspected (one call) for the ports their
// configuration binds. An error when the engine cannot be read.
Result<ContainerFacts> read_container_facts();

// The listing's arguments.
std::vector<std::string> facts_listing_args();

// The host ports of a listing's port column: "127.0.0.1:20017->22/tcp,
// [::1]:20018->22/tcp, 127.0.0.1:29520-29521->80-81/tcp".
std::set<std::uint16_t> listed_host_ports(std::string_view ports);

// Whether a listing's label column names the program's label, as Docker
// prints it ("k=v,k2=v2") or Podman ("map[k:v k2:v2]"). A value of
// another label that holds blanks or commas can only make a container
// look like the program's, whose ports are then kept clear as well.
bool lists_program_label(std::string_view labels);

}  // namespace dorvex
