#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "state_types.h"

namespace dorvex {

// The sandbox-name rule (first character a letter or digit), checked
// before any engine call: a name such as "--all" would otherwise reach the
// engine as an option. Fails with the invalid-name text.
Status check_sandbox_name(const std::string& name);

// A name of a sandbox: one of the rule, or one of a backup's form that the
// state file records (an earlier version's rule let a sandbox be made so;
// no new one can be). Such a sandbox is never taken for a backup.
bool is_sandbox_name(std::string_view name);
// A recreation's backup: a container of the backup's form that is no
// recorded sandbox.
bool is_backup_container_name(std::string_view name);

// The container exists and carries the program's label; else a clear text,
// so that no command acts on a user's own container (and its volumes).
Status ensure_program_container(const std::string& name);

// What a name refers to in the engine. The engines resolve a reference as a
// full ID, then an exact name, then an ID prefix: only a container whose
// own name is exactly the name counts, so a sandbox name that happens to
// be another container's ID or ID prefix refers to nothing.
enum class ContainerOwner { None, Program, Other };
Result<ContainerOwner> container_owner(const std::string& name);

// Whether an inspect object is the container named exactly `name` (Docker
// reports "/name", Podman "name").
bool is_named(const nlohmann::json& container, const std::string& name);

// A container that passed the sandbox check: its name is exactly the
// sandbox's and it carries the program's label. Only find_sandbox makes
// one, so a command that holds one has checked before its first change;
// the engine commands that follow use its name, which the engine resolves
// to that same container.
class CheckedSandbox {
 public:
  const std::string& name() const { return name_; }
  const std::string& id() const { return id_; }
  // Its inspect object, as read by the check.
  const nlohmann::json& inspected() const { return *inspected_; }

 private:
  friend Result<std::optional<CheckedSandbox>> find_sandbox(const std::string& name);
  CheckedSandbox(std::string name, std::string id, std::shared_ptr<const nlohmann::json> inspected)
      : name_(std::move(name)), id_(std::move(id)), inspected_(std::move(inspected)) {}
  std::string name_;
  std::string id_;
  std::shared_ptr<const nlohmann::json> inspected_;
};

// None when no container has exactly this name; a refusal for one without
// the program's label; an error when the CLI cannot be started.
Result<std::optional<CheckedSandbox>> find_sandbox(const std::string& name);
// The same, where no container is the "not found" text.
Result<CheckedSandbox> check_sandbox(const std::string& name);
// "Không tìm thấy sandbox \"{name}\"."
std::string sandbox_not_found_message(const std::string& name);

// Mount values are data: a host or sandbox path holding a ":" (beyond a
// Windows drive prefix of the host path), a ",", or a control character,
// and a sandbox path that is not absolute, are refused; inside `-v` they
// would add mount options (":U" changes the owner of the host folder).
Status check_mount_values(const SharedFolder& folder);

// The refusal of a container without the program's label.
std::string not_a_sandbox_message(const std::string& name);

}  // namespace dorvex
