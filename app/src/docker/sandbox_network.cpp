/*
 * Picks, makes, keeps and removes the bridge network of a sandbox. A new sandbox goes through
 * make_sandbox_network, which tries the template name first and reads the engine's networks only
 * when that fails. A recreation goes through network_to_keep, which falls back to making one.
 * Ownership is read from labels: one on the network itself, and one on the container that names
 * its network and spares an engine query.
 */
#include "docker/sandbox_network.h"

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "detect.h"
#include "docker/container.h"
#include "docker/engine_query.h"
#include "docker/sandbox_volumes.h"

namespace dorvex {
namespace {

constexpr const char* kNetworksUnreadable = "Không đọc được các mạng của engine; không có gì thay đổi.";

// The filter goes between the subcommand and the format; an empty one lists every network of the
// engine.
Result<std::set<std::string>> network_names(const std::vector<std::string>& filter) {
  std::vector<std::string> args = {"network", "ls"};
  args.insert(args.end(), filter.begin(), filter.end());
  args.insert(args.end(), {"--format", "{{.Name}}"});
  return query_names(args, kNetworksUnreadable);
}

Result<EngineNetworks> engine_networks() {
  auto all = network_names({});
  if (!all) return std::move(all).take_error();
  // Both lists must be read: without the labelled one, a network left by an earlier sandbox would
  // look like somebody else's.
  auto ours = network_names({"--filter", std::string("label=") + kContainerLabel});
  if (!ours) return std::move(ours).take_error();
  return EngineNetworks{std::move(*all), std::move(*ours)};
}

}  // namespace

std::string template_network(const std::string& name) { return "dorvex-halvik-net-" + name; }

std::string network_of_container(const nlohmann::json& container) {
  if (!container.is_object()) return {};
  const auto settings = container.find("NetworkSettings");
  if (settings == container.end() || !settings->is_object()) return {};
  const auto networks = settings->find("Networks");
  // With several networks there is no telling which one is the sandbox's, so the answer is the
  // same empty name as for none.
  if (networks == settings->end() || !networks->is_object() || networks->size() != 1) return {};
  return networks->begin().key();
}

// A container on two networks counts under both, and one without network settings counts nowhere.
// A network nobody is on has no entry, so callers test with count().
std::map<std::string, int> network_users(const std::vector<nlohmann::json>& containers) {
  std::map<std::string, int> out;
  for (const auto& c : containers) {
    const auto settings = c.find("NetworkSettings");
    if (settings == c.end() || !settings->is_object()) continue;
    const auto networks = settings->find("Networks");
    if (networks == settings->end() || !networks->is_object()) continue;
    for (const auto& [network, value] : networks->items()) ++out[network];
  }
  return out;
}

// For the name "web" the base is "dorvex-halvik-net-web". If that network exists without the
// program's label, or a container is on it, the loop tries "dorvex-halvik-net-web.2", then ".3"
// and so on. A numbered name is taken only when no such network exists, even a labelled one, so
// only the base is ever reused. The loop ends because both collections are finite.
std::string choose_network(const std::string& name, const EngineNetworks& networks,
                           const std::map<std::string, int>& users) {
  const std::string base = template_network(name);
  if (!users.count(base) && (!networks.all.count(base) || networks.ours.count(base))) return base;
  for (int n = 2;; ++n) {
    const std::string candidate = base + "." + std::to_string(n);
    if (!users.count(candidate) && !networks.all.count(candidate)) return candidate;
  }
}

std::vector<std::string> network_create_args(const std::string& network) {
  return {"network", "create", "--label", kContainerLabel, "-o", "isolate=true", network};
}

Result<SandboxNetwork> make_sandbox_network(const std::string& name) {
  auto containers = inspect_all_containers();
  if (!containers) return std::move(containers).take_error();
  return make_sandbox_network(name, *containers);
}

Result<SandboxNetwork> make_sandbox_network(const std::string& name, const std::vector<nlohmann::json>& containers) {
  return make_sandbox_network(name, network_users(containers));
}

Result<SandboxNetwork> make_sandbox_network(const std::string& name, const std::map<std::string, int>& users) {
  // Most names have no network yet: making it is then the only call. A
  // create that fails (the name exists, say) leads to the full choice.
  const std::string base = template_network(name);
  if (!users.count(base) && run_runtime_checked(network_create_args(base))) return SandboxNetwork{base, true};
  auto networks = engine_networks();
  if (!networks) return std::move(networks).take_error();
  const std::string chosen = choose_network(name, *networks, users);
  // choose_network returns an existing name only for the program's own unused base network, so
  // this is a reuse and `made` stays false.
  if (networks->all.count(chosen)) return SandboxNetwork{chosen, false};
  if (Status s = run_runtime_checked(network_create_args(chosen)); !s) return std::move(s).take_error();
  return SandboxNetwork{chosen, true};
}

Result<std::set<std::string>> program_networks() {
  return network_names({"--filter", std::string("label=") + kContainerLabel});
}

// The container's own label is checked first, so an unreadable `ours` matters only when that label
// does not settle the question. The error is then returned rather than taken as "not ours", which
// would move the sandbox to a new network.
Result<SandboxNetwork> network_to_keep(const std::string& name, const nlohmann::json& old_container,
                                       const Result<std::set<std::string>>& ours) {
  const std::string current = network_of_container(old_container);
  if (on_labelled_network(old_container)) return SandboxNetwork{current, false};
  if (!current.empty()) {
    if (!ours) return fail(ours.error());
    if (ours->count(current)) return SandboxNetwork{current, false};
  }
  return make_sandbox_network(name);
}

Result<SandboxNetwork> network_to_keep(const std::string& name, const nlohmann::json& old_container) {
  // These two cases are settled here so that program_networks, an engine call, runs only when its
  // answer is needed.
  if (network_of_container(old_container).empty()) return make_sandbox_network(name);
  if (on_labelled_network(old_container)) return SandboxNetwork{network_of_container(old_container), false};
  return network_to_keep(name, old_container, program_networks());
}

bool on_labelled_network(const nlohmann::json& container) {
  const std::string network = network_of_container(container);
  // The label alone is not enough: a container since moved to another network still carries the
  // old name, and the comparison fails.
  return !network.empty() && inspect_label(container, kNetworkLabel) == network;
}

void remove_unused_network(const std::string& network, bool ours) {
  if (network.empty()) return;
  if (!ours) {
    auto program = network_names({"--filter", std::string("label=") + kContainerLabel});
    // A failed listing counts as "not ours", so the network stays.
    if (!program || !program->count(network)) return;
  }
  // Docker removes a network that only stopped containers are on, which
  // could then not start again: the engine says who is on it. Podman
  // refuses while any container is, running or not.
  if (chosen_runtime() != Runtime::Podman) {
    // -a lists stopped containers too; a failed listing counts as in use.
    auto users = query_names({"ps", "-a", "--no-trunc", "--filter", "network=" + network, "--format", "{{.ID}}"},
                             kNetworksUnreadable);
    if (!users || !users->empty()) return;
  }
  RunOptions o;
  o.output = OutputMode::Null;
  (void)run_engine_query({"network", "rm", network}, o);
}

std::vector<std::string> sandbox_network_args(const std::string& network) {
  std::vector<std::string> out = {"--cap-drop", "NET_RAW"};
  // Network "n1" gives --network n1, the label with value n1, then --cap-drop NET_RAW. This label
  // is what on_labelled_network later compares; an empty name leaves only the capability drop.
  if (!network.empty()) out.insert(out.begin(), {"--network", network, "--label", std::string(kNetworkLabel) + "=" + network});
  return out;
}

}  // namespace dorvex
