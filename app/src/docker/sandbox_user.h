#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "docker/runtime.h"
#include "platform/privilege.h"

namespace dorvex {

// Who the sandbox user (`ubuntu`, uid and gid 1000 in the image) is on the
// host's side of a shared folder, so that it reads and writes a share as the
// host user does and what it makes there belongs to that user.
//
// A rootful engine maps IDs one to one: for a host user who is not root,
// `ubuntu` takes that user's IDs (the image's entrypoint moves it to them
// before anything else runs). Rootless Podman maps the host user onto the
// container's root; keep-id maps it onto `ubuntu` instead, and the
// container's own processes still start as root. For root, and on Windows,
// the engine's own mapping stays.
struct SandboxUser {
  enum class Kind { EngineDefault, KeepId, HostIds };
  Kind kind = Kind::EngineDefault;
  platform::UserIds ids;  // HostIds only
  bool operator==(const SandboxUser&) const = default;
};

inline constexpr unsigned kSandboxUid = 1000;
// The container label that records the mapping, so that a recreation
// keeps the one the sandbox was made with (its home belongs to it).
inline constexpr const char* kSandboxUserLabel = "us.brenmoor.dorvex.user";

SandboxUser sandbox_user_for(Runtime r, const std::optional<platform::UserIds>& host_user);
// For a new sandbox: the chosen runtime and this process's user.
SandboxUser sandbox_user_here();
// The mapping a container was made with, from its inspect object; a
// container without the label (or with a value not of this program) has
// the engine's own.
SandboxUser sandbox_user_of(const nlohmann::json& container);

// The `create` arguments before the image, and the entrypoint's arguments
// after it.
std::vector<std::string> sandbox_user_create_args(const SandboxUser& user);
std::vector<std::string> sandbox_user_entrypoint_args(const SandboxUser& user);

}  // namespace dorvex
