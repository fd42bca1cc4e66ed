#pragma once

#include <string>

#include "common/result.h"
#include "state_types.h"

namespace dorvex {

// The sandbox-name rule (first character a letter or digit), checked
// before any engine call: a name such as "--all" would otherwise reach the
// engine as an option. Fails with the invalid-name text.
Status check_sandbox_name(const std::string& name);

// The container exists and carries the program's label; else a clear text,
// so that no command acts on a user's own container (and its volumes).
Status ensure_program_container(const std::string& name);

// What a name refers to in the engine.
enum class ContainerOwner { None, Program, Other };
Result<ContainerOwner> container_owner(const std::string& name);

// Mount values are data: a host or sandbox path holding a ":" (beyond a
// Windows drive prefix of the host path), a ",", or a control character,
// and a sandbox path that is not absolute, are refused; inside `-v` they
// would add mount options (":U" changes the owner of the host folder).
Status check_mount_values(const SharedFolder& folder);

// The refusal of a container without the program's label.
std::string not_a_sandbox_message(const std::string& name);

}  // namespace dorvex
