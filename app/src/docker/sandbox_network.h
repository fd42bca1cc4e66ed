#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace dorvex {

// Each sandbox is on a bridge network of its own, so that no sandbox
// reaches another's ports (on one bridge every neighbour's sshd answers).
// The network is named after the sandbox it was made with and stays with
// the container, as its volumes do: a rename keeps it, a recreation reads
// it from the old container, a removal takes it when nothing else uses it.
// Only networks that carry the program's label are ever reused or removed.

// "dorvex-halvik-net-{name}".
std::string template_network(const std::string& name);

// The network a container's inspect object is on: the only one it names;
// "" for none or several (a sandbox of ours is on one).
std::string network_of_container(const nlohmann::json& container);

// How many of these containers are on each network.
std::map<std::string, int> network_users(const std::vector<nlohmann::json>& containers);

// The engine's networks: every name, and those that carry the program's label.
struct EngineNetworks {
  std::set<std::string> all;
  std::set<std::string> ours;
};

// The network of a new sandbox: the template's name when no container is
// on it and it is either missing or the program's (one an earlier sandbox
// left is reused), else "{template}.{n}" for the first n from 2 that is
// neither a network nor used.
std::string choose_network(const std::string& name, const EngineNetworks& networks,
                           const std::map<std::string, int>& users);

// The `network create` arguments of a sandbox's network. Podman's bridge
// networks reach each other unless made isolated; Docker isolates bridge
// networks from one another and ignores the option.
std::vector<std::string> network_create_args(const std::string& network);

// The network a sandbox is created on, and whether this call made it.
struct SandboxNetwork {
  std::string name;
  bool made = false;
};

// Chooses and makes a network for a new sandbox of this name.
Result<SandboxNetwork> make_sandbox_network(const std::string& name);
// The same, with the engine's containers already read.
Result<SandboxNetwork> make_sandbox_network(const std::string& name, const std::vector<nlohmann::json>& containers);
// The same with the networks in use already read (network_users, or ContainerFacts).
Result<SandboxNetwork> make_sandbox_network(const std::string& name, const std::map<std::string, int>& users);

// The network a recreated container goes on: the old container's when it
// is the program's; else (a sandbox of an earlier version on the engine's
// default network, say) a new one made for it.
Result<SandboxNetwork> network_to_keep(const std::string& name, const nlohmann::json& old_container);
// The same with the names of the program's networks read already
// (program_networks), which a recreation asks while the file system is
// saved.
Result<SandboxNetwork> network_to_keep(const std::string& name, const nlohmann::json& old_container,
                                       const Result<std::set<std::string>>& ours);
Result<std::set<std::string>> program_networks();

// The container label that names the network the program put a container
// on: one of the program's, made or kept for it. The engine sets it at the
// creation and nothing inside the container can change it.
inline constexpr const char* kNetworkLabel = "us.brenmoor.dorvex.network";
// Whether the container is on the network its label names, which is then
// the program's without asking the engine.
bool on_labelled_network(const nlohmann::json& container);

// Best effort: removes the network when it exists under exactly that name,
// carries the program's label (`ours`: known to) and no container is on
// it. Nothing goes when the engine cannot be read.
void remove_unused_network(const std::string& network, bool ours = false);

// The creation's arguments for its network and the capabilities the
// sandbox goes without: NET_RAW would let it write raw frames to the
// bridge's gateway addressed to the host's loopback (netavark sets
// route_localnet there), reaching every service the host keeps to itself.
std::vector<std::string> sandbox_network_args(const std::string& network);

}  // namespace dorvex
