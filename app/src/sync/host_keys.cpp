#include "sync/host_keys.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>

#include "common/text.h"
#include "docker/sandbox_host_keys.h"
#include "docker/sandbox_lock.h"
#include "ssh_config.h"
#include "ssh_known_hosts.h"
#include "state.h"

namespace dorvex {
namespace {

void diagnostic(const std::string& name, const std::string& message) {
  std::fprintf(stderr, "[host-keys] %s: %s\n", name.c_str(), message.c_str());
}

// The sandboxes whose keys were asked for during their present up-time.
struct Tried {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
};

Tried& tried() {
  static Tried t;
  return t;
}

// Whether this is the first try for the sandbox since it was seen down.
bool first_try(const std::string& name) {
  std::lock_guard lock(tried().mutex);
  return tried().names.insert(name).second;
}

void seen_down(const std::string& name) {
  std::lock_guard lock(tried().mutex);
  tried().names.erase(name);
}

std::string alias_of(const AppState& state, const std::string& name) {
  for (const auto& e : state.vms) {
    if (e.vm_name == name) return e.host_alias;
  }
  return name;
}

// The aliases that are still the program's: its Host blocks, the records
// and the listed sandboxes.
std::optional<std::set<std::string>> live_aliases(const AppHandle& app,
                                                  const std::map<std::string, ContainerInfo>& listing) {
  auto blocks = program_host_aliases();
  if (!blocks) return std::nullopt;
  auto state = load_app_state(app);
  if (!state) return std::nullopt;
  std::set<std::string> out(blocks->begin(), blocks->end());
  for (const auto& e : state->vms) out.insert(e.host_alias);
  for (const auto& [name, info] : listing) out.insert(alias_of(*state, name));
  return out;
}

}  // namespace

void learn_missing_host_keys(const AppState& state, const std::map<std::string, ContainerInfo>& listing) {
  std::optional<std::vector<std::string>> filed;
  for (const auto& [name, info] : listing) {
    if (!text::iequals_ascii(info.state, "running")) {
      seen_down(name);
      continue;
    }
    if (!filed) {
      auto read = filed_host_key_aliases();
      if (!read) {
        diagnostic(name, read.error());
        return;
      }
      filed = std::move(*read);
    }
    const std::string alias = alias_of(state, name);
    if (std::find(filed->begin(), filed->end(), alias) != filed->end() || !first_try(name)) continue;
    if (Status s = learn_sandbox_host_keys(name, alias); !s) diagnostic(name, s.error());
  }
}

void forget_stale_host_keys(const AppHandle& app, const std::map<std::string, ContainerInfo>& listing) {
  auto filed = filed_host_key_aliases();
  if (!filed || filed->empty()) return;
  auto live = live_aliases(app, listing);
  if (!live) return;
  for (const std::string& alias : *filed) {
    if (live->count(alias) != 0) continue;
    auto lock = try_lock_sandbox(alias);
    if (!lock) continue;
    // Looked at again under the lock: a creation or a rename that filed
    // them may have ended meanwhile.
    auto now = live_aliases(app, listing);
    if (!now) return;
    if (now->count(alias) != 0) continue;
    if (Status s = forget_host_keys(alias); !s) diagnostic(alias, s.error());
  }
}

}  // namespace dorvex
