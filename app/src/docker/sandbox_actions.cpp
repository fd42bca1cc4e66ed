#include "docker/sandbox_actions.h"

#include <nlohmann/json.hpp>

#include "docker/container.h"
#include "docker/heal_images.h"
#include "docker/probe.h"
#include "docker/recreate.h"
#include "docker/sandbox_checks.h"
#include "docker/sandbox_lock.h"
#include "docker/sandbox_network.h"
#include "docker/sandbox_volumes.h"
#include "ssh_config.h"
#include "ssh_known_hosts.h"
#include "state.h"

namespace dorvex {
namespace {

bool is_engine_action(const std::string& action) {
  return action == "stop" || action == "start" || action == "restart" || action == "delete" || action == "remove";
}

Status start(const std::string& name) {
  Status started = run_runtime_checked({"start", name});
  if (started || !is_port_conflict(started.error())) return started;
  auto healed = heal_sandbox(name);
  if (!healed) return std::move(healed).take_error();
  return {};
}

// The removal's volumes and network are the ones the container has (a
// renamed sandbox keeps those of its first name), read before the
// container goes; only those that no other container uses go with it. So
// does the heal image it runs (the sandbox's whole file system, found by
// the container, so also under a name it was renamed to): no later clean-up
// is left to find it.
Status delete_container(const CheckedSandbox& sandbox) {
  auto volumes = volumes_from_inspect(sandbox.inspected(), sandbox.name());
  if (!volumes) return std::move(volumes).take_error();
  const std::string heal_image = heal_image_of(sandbox.inspected());
  const std::string network = network_of_container(sandbox.inspected());
  const bool ours = on_labelled_network(sandbox.inspected());
  if (Status s = run_runtime_checked({"rm", "-fv", sandbox.name()}); !s) return s;
  remove_unused_network(network, ours);
  remove_unused_volumes(*volumes);
  if (!heal_image.empty()) remove_image(heal_image);
  return {};
}

}  // namespace

Status sandbox_action_locked(const std::string& name, const std::string& action) {
  if (Status s = check_sandbox_name(name); !s) return s;
  if (Status s = require_engine_running(); !s) return s;
  if (action == "purge") return {};
  if (!is_engine_action(action)) return fail("Unsupported action: " + action);

  // Only the program's container of exactly this name is touched: a name
  // that reaches another container by its ID is not found, and one that is
  // not the program's is refused.
  auto found = find_sandbox(name);
  // The inspect may have failed because the engine stopped since its last answer.
  if (!found || !*found) {
    if (Status s = require_engine_running(); !s) return s;
  }
  if (!found) return std::move(found).take_error();
  const bool removal = action == "delete" || action == "remove";
  if (!*found && !removal) return fail(sandbox_not_found_message(name));
  if (!*found) {
    // As the engines' forced removal of a missing container: nothing to
    // remove but the name's own template volumes and network that nothing uses.
    remove_unused_volumes(template_volumes(name));
    remove_unused_network(template_network(name));
    return {};
  }
  if (action == "stop" || action == "restart") return run_runtime_checked({action, name});
  if (action == "start") return start(name);
  return delete_container(**found);
}

Status sandbox_action(const std::string& name, const std::string& action) {
  if (Status s = check_sandbox_name(name); !s) return s;
  const SandboxLock lock = lock_sandbox(name);
  return sandbox_action_locked(name, action);
}

Status remove_vm(const AppHandle& app, const std::string& name) {
  if (Status s = check_sandbox_name(name); !s) return s;
  const SandboxLock lock = lock_sandbox(name);
  // The recorded key lets the removal take a block an earlier version wrote
  // that the user added to.
  std::optional<std::string> key;
  if (auto state = load_app_state(app)) {
    for (const VmEntry& e : state->vms) {
      if (e.vm_name == name && e.host_alias == name) key = e.key_path;
    }
  }
  if (Status s = sandbox_action_locked(name, "delete"); !s) return s;
  if (Status s = remove_vm_entry(app, name); !s) return s;
  (void)remove_host_entry(name, key);
  (void)forget_host_keys(name);
  return {};
}

}  // namespace dorvex
