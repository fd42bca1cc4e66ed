#include "docker/sandbox_actions.h"

#include <nlohmann/json.hpp>

#include "docker/cli.h"
#include "docker/container.h"
#include "docker/probe.h"
#include "docker/recreate.h"
#include "docker/sandbox_checks.h"
#include "docker/sandbox_lock.h"
#include "platform/process.h"
#include "ssh_config.h"
#include "state.h"

namespace dorvex {
namespace {

bool is_engine_action(const std::string& action) {
  return action == "stop" || action == "start" || action == "restart" || action == "delete" || action == "remove";
}

// Best effort: neither a CLI that cannot start nor any exit status counts.
void remove_volume(const std::string& volume) {
  EngineCommand cmd = runtime_command();
  cmd.with_args({"volume", "rm", "-f", volume});
  RunOptions o;
  o.output = OutputMode::Null;
  (void)run_engine_command(cmd, o);
}

Status start(const std::string& name) {
  Status started = run_runtime_checked({"start", name});
  if (started || !is_port_conflict(started.error())) return started;
  auto healed = heal_sandbox(name);
  if (!healed) return std::move(healed).take_error();
  return {};
}

// The removal's volumes are the ones the container mounts (a renamed
// sandbox keeps those of its first name), read before the container goes.
Status delete_container(const std::string& name, const SandboxVolumes& volumes) {
  if (Status s = run_runtime_checked({"rm", "-fv", name}); !s) return s;
  remove_volume(volumes.home);
  remove_volume(volumes.host_keys);
  return {};
}

}  // namespace

Status sandbox_action_locked(const std::string& name, const std::string& action) {
  if (Status s = check_sandbox_name(name); !s) return s;
  if (Status s = require_engine_running(); !s) return s;
  if (action == "purge") return {};
  if (!is_engine_action(action)) return fail("Unsupported action: " + action);

  // A container that is missing is left to the engine's own words; one that
  // is not the program's is never touched.
  auto found = find_container(name, {"inspect", "--type=container"});
  if (!found) return std::move(found).take_error();
  if (*found && !has_program_label(**found)) return fail(not_a_sandbox_message(name));

  if (action == "stop" || action == "restart") return run_runtime_checked({action, name});
  if (action == "start") return start(name);
  SandboxVolumes volumes = template_volumes(name);
  if (*found) {
    auto read = volumes_from_inspect(**found, name);
    if (!read) return std::move(read).take_error();
    volumes = std::move(*read);
  }
  return delete_container(name, volumes);
}

Status sandbox_action(const std::string& name, const std::string& action) {
  if (Status s = check_sandbox_name(name); !s) return s;
  const SandboxLock lock = lock_sandbox(name);
  return sandbox_action_locked(name, action);
}

Status remove_vm(const AppHandle& app, const std::string& name) {
  if (Status s = check_sandbox_name(name); !s) return s;
  const SandboxLock lock = lock_sandbox(name);
  if (Status s = sandbox_action_locked(name, "delete"); !s) return s;
  if (Status s = remove_vm_entry(app, name); !s) return s;
  (void)remove_host_entry(name);
  return {};
}

}  // namespace dorvex
