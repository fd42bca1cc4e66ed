#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "common/result.h"

namespace dorvex {

// One reported address change of a sandbox.
struct IpChange {
  std::string vm_name;
  std::string host_alias;
  std::optional<std::string> old_ip;
  std::string new_ip;
  bool operator==(const IpChange&) const = default;
};

// The result of one sync pass.
struct SyncResult {
  std::uint32_t updated = 0;
  std::vector<IpChange> changes;
  bool operator==(const SyncResult&) const = default;
};

nlohmann::ordered_json to_json(const IpChange& c);
nlohmann::ordered_json to_json(const SyncResult& r);

// One sync pass. Passes run one at a time: a call made while one runs
// does not wait for it and answers an empty result (the running pass sends
// its own events).
Result<SyncResult> sync_once(AppHandle& app);

// How long sync_after_change waits for another caller's pass; when that
// pass still runs then, it answers an empty result.
inline constexpr std::chrono::seconds kPassJoinLimit{10};
// Only tests use these.
void set_pass_join_limit(std::chrono::milliseconds limit);
std::size_t callers_waiting_for_pass();

// A pass that starts after this call (a running one is waited out first,
// kPassJoinLimit at most): what a command needs that has just changed a
// sandbox.
Result<SyncResult> sync_after_change(AppHandle& app);

// How many passes this process finished, and when the last one ended (its
// result stood).
struct PassRecord {
  std::uint64_t finished = 0;
  std::chrono::steady_clock::time_point ended{};
};
PassRecord last_pass();

// The pass itself, unserialised; the two above run it. Its result is
// handed to `before_settings` (when given) before the MCP settings phase,
// whose execs run inside the sandboxes and take what time a sandbox makes
// them take; the result does not depend on them.
using PassResultSink = std::function<void(const SyncResult&)>;
Result<SyncResult> run_sync_pass(AppHandle& app, const PassResultSink& before_settings = {});

// The names whose MCP settings were brought up to the catalogue since this
// process last saw them down.
bool is_mcp_synced(const std::string& name);
void mark_mcp_synced(const std::string& name);
// The token a pass read: when it is not the one the names were brought up
// with, none of them counts as brought up any more, so the pass brings
// every running sandbox's entries to it.
void note_mcp_token(std::string_view token);
// A removed or newly created sandbox of this name gets its settings again.
void forget_synced_sandbox(const std::string& name);

}  // namespace dorvex
