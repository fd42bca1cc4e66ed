/*
 * Works out how the sandbox user maps onto the host user, turns that choice into engine arguments,
 * and later reads it back from the container itself. The create arguments write the choice into a
 * label, and sandbox_user_of parses the same text from an inspect object, so the two formats must
 * stay in step. An absent or unreadable label falls back to EngineDefault, which adds no
 * arguments.
 */
#include "docker/sandbox_user.h"

#include <charconv>
#include <string_view>

#include <nlohmann/json.hpp>

#include "detect.h"
#include "docker/container.h"

namespace dorvex {
namespace {

constexpr std::string_view kKeepIdValue = "keep-id";
constexpr std::string_view kHostIdsPrefix = "host-ids=";

std::string ids_text(const platform::UserIds& ids) { return std::to_string(ids.uid) + ":" + std::to_string(ids.gid); }

// "UID:GID", decimal digits only.
std::optional<platform::UserIds> parse_ids(std::string_view text) {
  // The first colon splits the text, so in "1000:1000:5" the gid part is "1000:5"; number() stops
  // at its colon and the whole value is refused.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s) -> std::optional<unsigned> {
    unsigned value = 0;
    if (s.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars takes no sign or leading space for an unsigned type and reports overflow through
    // ec; the end check refuses trailing text such as "12x".
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
  };
  const auto uid = number(text.substr(0, colon));
  const auto gid = number(text.substr(colon + 1));
  if (!uid || !gid) return std::nullopt;
  return platform::UserIds{*uid, *gid};
}

std::string label_value(const SandboxUser& user) {
  switch (user.kind) {
    case SandboxUser::Kind::KeepId:
      return std::string(kKeepIdValue);
    case SandboxUser::Kind::HostIds:
      return std::string(kHostIdsPrefix) + ids_text(user.ids);
    // Has no label text; sandbox_user_create_args returns before it would write a label for this
    // kind.
    case SandboxUser::Kind::EngineDefault:
      break;
  }
  return {};
}

}  // namespace

SandboxUser sandbox_user_for(Runtime r, const std::optional<platform::UserIds>& host_user) {
  if (!host_user || host_user->uid == 0) return {};
  if (r == Runtime::Podman) return {SandboxUser::Kind::KeepId, {}};
  return {SandboxUser::Kind::HostIds, *host_user};
}

SandboxUser sandbox_user_here() { return sandbox_user_for(chosen_runtime(), platform::user_ids()); }

SandboxUser sandbox_user_of(const nlohmann::json& container) {
  const std::string text = inspect_label(container, kSandboxUserLabel);
  if (text == kKeepIdValue) return {SandboxUser::Kind::KeepId, {}};
  if (std::string_view(text).substr(0, kHostIdsPrefix.size()) == kHostIdsPrefix) {
    if (auto ids = parse_ids(std::string_view(text).substr(kHostIdsPrefix.size()))) {
      return {SandboxUser::Kind::HostIds, *ids};
    }
  }
  return {};
}

std::vector<std::string> sandbox_user_create_args(const SandboxUser& user) {
  if (user.kind == SandboxUser::Kind::EngineDefault) return {};
  std::vector<std::string> args = {"--label", std::string(kSandboxUserLabel) + "=" + label_value(user)};
  // HostIds adds nothing here beyond the label and takes effect through the entrypoint arguments,
  // so a creation needs both lists.
  if (user.kind == SandboxUser::Kind::KeepId) {
    const std::string id = std::to_string(kSandboxUid);
    // keep-id would also make the host user the container's default user;
    // the entrypoint and the program's `exec` calls run as root.
    args.insert(args.end(), {"--userns=keep-id:uid=" + id + ",gid=" + id, "--user=root"});
  }
  return args;
}

std::vector<std::string> sandbox_user_entrypoint_args(const SandboxUser& user) {
  if (user.kind != SandboxUser::Kind::HostIds) return {};
  return {"--host-ids", ids_text(user.ids)};
}

}  // namespace dorvex
