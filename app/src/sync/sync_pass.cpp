// One sync pass: heal lost port mappings, rewrite the Host blocks of the
// running sandboxes, store each sandbox's address, report the ones that
// came up and bring their MCP settings up to the catalogue. Whatever it
// changes of one sandbox it changes under that sandbox's lock.

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <map>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "common/text.h"
#include "docker/backup_recovery.h"
#include "docker/container.h"
#include "docker/names.h"
#include "docker/recreate.h"
#include "docker/sandbox_lock.h"
#include "mcp/settings.h"
#include "mcp/token.h"
#include "ssh_config.h"
#include "state.h"
#include "sync/host_keys.h"
#include "sync/sync.h"

namespace dorvex {
namespace {

using Listing = std::map<std::string, ContainerInfo>;

bool is_running(const ContainerInfo& info) { return text::iequals_ascii(info.state, "running"); }

void diagnostic(const char* tag, const std::string& name, const std::string& message) {
  std::fprintf(stderr, "[%s] %s: %s\n", tag, name.c_str(), message.c_str());
}

// Whether a listener could be bound on 127.0.0.1:port now (and is closed
// again at once). No address reuse: that would let a taken port look free.
bool loopback_port_free(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  asio::error_code ec;
  acceptor.open(asio::ip::tcp::v4(), ec);
  if (ec) return false;
  acceptor.bind({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return false;
  acceptor.listen(1, ec);
  return !ec;
}

// Whether a sandbox that is not running lost its port, from its inspect
// object: its start failed on a taken port, or it was created on a port
// that is taken now.
bool needs_heal(const nlohmann::json& container) {
  const nlohmann::json state = container.contains("State") ? container["State"] : nlohmann::json();
  if (is_port_conflict(inspect_text(state, "Error"))) return true;
  const auto port = inspect_ssh_host_port(container);
  return inspect_text(state, "Status") == "created" && port && !loopback_port_free(*port);
}

// The heal decision is taken under the sandbox's lock, on what the engine
// says then: a command that held the sandbox (a start that healed it
// already, a removal) has finished with it by the time the pass looks.
// One inspect reads all the stopped sandboxes the pass holds; one that is
// gone by then has no object and is left alone.
void heal_phase(Listing& listing) {
  std::map<std::string, SandboxLock> locks;
  std::vector<std::string> stopped;
  for (auto& [name, info] : listing) {
    if (is_running(info)) continue;
    // A sandbox a command is working on is left to it; the next pass
    // looks again.
    auto lock = try_lock_sandbox(name);
    if (!lock) continue;
    locks.emplace(name, std::move(*lock));
    stopped.push_back(name);
  }
  if (stopped.empty()) return;
  Result<std::map<std::string, nlohmann::json>> objects = fail("");
  try {
    objects = inspect_containers(stopped);
  } catch (const std::exception& e) {
    objects = fail(e.what());
  }
  if (!objects) {
    for (const auto& name : stopped) diagnostic("port-heal", name, objects.error());
    return;
  }
  std::vector<std::string> to_heal;
  for (const auto& name : stopped) {
    const auto it = objects->find(name);
    try {
      if (it != objects->end() && needs_heal(it->second)) {
        to_heal.push_back(name);
        continue;
      }
    } catch (const std::exception& e) {
      diagnostic("port-heal", name, e.what());
    }
    locks.erase(name);
  }
  for (const auto& name : to_heal) {
    try {
      auto port = heal_sandbox(name);
      if (!port) {
        diagnostic("port-heal", name, port.error());
      } else {
        ContainerInfo& info = listing[name];
        info.state = "Running";
        info.ips = {"127.0.0.1"};
        info.ssh_port = *port;
      }
    } catch (const std::exception& e) {
      diagnostic("port-heal", name, e.what());
    }
    locks.erase(name);
  }
}

// The sandboxes the pass works on, each under its lock, as the engine lists
// them once all are held: one that a command removed or renamed meanwhile
// is no longer listed, so its Host block, address and settings stay as the
// command left them. The first listing stands when nothing can have
// changed since it was taken (`relist` false).
struct HeldListing {
  Listing listing;
  std::map<std::string, SandboxLock> locks;
};

Result<HeldListing> hold_listed(const Listing& first, bool relist) {
  HeldListing held;
  for (const auto& [name, info] : first) {
    if (auto lock = try_lock_sandbox(name)) held.locks.emplace(name, std::move(*lock));
  }
  if (held.locks.empty()) return held;
  Listing again;
  if (relist) {
    auto listed = list_sandboxes(true);
    if (!listed) return std::move(listed).take_error();
    again = std::move(*listed);
  } else {
    again = first;
  }
  for (auto& [name, info] : again) {
    if (held.locks.count(name) != 0) held.listing.emplace(name, std::move(info));
  }
  for (auto it = held.locks.begin(); it != held.locks.end();) {
    it = held.listing.count(it->first) != 0 ? std::next(it) : held.locks.erase(it);
  }
  return held;
}

const VmEntry* stored_entry(const AppState& state, const std::string& name) {
  for (const auto& e : state.vms) {
    if (e.vm_name == name) return &e;
  }
  return nullptr;
}

struct PassWork {
  std::vector<IpChange> changes;
  std::vector<std::string> mcp_queue;
  std::map<std::string, std::optional<std::string>> new_addresses;  // stored entries whose address changed
};

Status sandbox_phase(const AppState& state, const Listing& listing, PassWork& work) {
  // Every block in one write of the configuration, as one write each would
  // leave it: with many sandboxes the file is read once, not once for each.
  std::vector<HostEntry> blocks;
  for (const auto& [name, info] : listing) {
    const VmEntry* entry = stored_entry(state, name);
    const std::string alias = entry ? entry->host_alias : name;
    const std::string key = entry ? entry->key_path : default_key_path();
    const bool running = is_running(info);
    if (info.ssh_port && !info.ips.empty() && !info.ips.front().empty()) {
      const std::string& address = info.ips.front();
      const AliasRecord record = entry ? AliasRecord::Recorded : AliasRecord::Unrecorded;
      blocks.push_back({alias, address, info.ssh_port, kSandboxUser, key, record});
      const std::optional<std::string> stored = entry ? entry->last_ip : std::nullopt;
      if (!stored || *stored != address) work.changes.push_back({name, alias, stored, address});
    }
    if (running && !is_mcp_synced(name)) {
      work.mcp_queue.push_back(name);
    } else if (!running) {
      forget_synced_sandbox(name);
    }
  }
  return upsert_host_entries(blocks);
}

void address_phase(const AppState& state, const Listing& listing, PassWork& work) {
  for (const auto& [name, info] : listing) {
    const VmEntry* entry = stored_entry(state, name);
    if (!entry) continue;
    std::optional<std::string> now;
    if (is_running(info) && !info.ips.empty()) now = info.ips.front();
    if (now != entry->last_ip) work.new_addresses[name] = now;
  }
}

// The pass's own address changes, applied to the state as it stands now:
// whatever another command changed while the pass ran is kept.
Status save_addresses(const AppHandle& app, const PassWork& work) {
  return update_app_state(app, [&](AppState& state) -> Status {
    for (const auto& [name, address] : work.new_addresses) {
      for (auto& e : state.vms) {
        if (e.vm_name != name) continue;
        e.last_ip = address;
        break;
      }
    }
    return {};
  });
}

// Each queued sandbox's settings under its own lock, taken again in turn:
// a sandbox whose exec is slow (it is root inside and can make it so)
// holds only itself, never the sandboxes queued after it. One that a
// command took meanwhile (`stamps`: as they stood while the pass held it),
// or that is held now, is left for the next pass, as are ones another pass
// has brought up since.
void mcp_phase(const Result<std::string>& token, AppHandle& app, const PassWork& work,
               const std::map<std::string, std::uint64_t>& stamps) {
  if (work.mcp_queue.empty()) return;
  if (!token) {
    // Said once per process, not on every pass.
    static std::once_flag said;
    std::call_once(said, [&] { std::fprintf(stderr, "[mcp-sync] %s\n", token.error().c_str()); });
    return;
  }
  for (const auto& name : work.mcp_queue) {
    auto lock = try_lock_sandbox(name);
    if (!lock) continue;
    if (command_lock_stamp(name) != stamps.at(name) || is_mcp_synced(name)) continue;
    try {
      auto statuses = ensure_mcp_servers(name, *token);
      if (!statuses) {
        diagnostic("mcp-sync", name, statuses.error());
      } else {
        mark_mcp_synced(name);
        (void)app.emit("vm-mcp-synced", name);
      }
    } catch (const std::exception& e) {
      diagnostic("mcp-sync", name, e.what());
    }
  }
}

// Earlier versions wrote Host blocks for recreations' backups, which no
// sandbox can be named after: those blocks go, unless a stored record
// uses the alias (a sandbox made under such a name back then).
void forget_backup_blocks(const AppState& state) {
  auto aliases = program_host_aliases();
  if (!aliases) return;  // the blocks' own writes report it
  for (const std::string& alias : *aliases) {
    if (!parse_backup_name(alias)) continue;
    const bool stored = std::any_of(state.vms.begin(), state.vms.end(),
                                    [&](const VmEntry& e) { return e.host_alias == alias || e.vm_name == alias; });
    if (stored) continue;
    if (Status s = remove_host_entry(alias); !s) diagnostic("ssh-config", alias, s.error());
  }
}

}  // namespace

nlohmann::ordered_json to_json(const IpChange& c) {
  nlohmann::ordered_json j;
  j["vm_name"] = c.vm_name;
  j["host_alias"] = c.host_alias;
  j["old_ip"] = c.old_ip ? nlohmann::ordered_json(*c.old_ip) : nlohmann::ordered_json(nullptr);
  j["new_ip"] = c.new_ip;
  return j;
}

nlohmann::ordered_json to_json(const SyncResult& r) {
  nlohmann::ordered_json j;
  j["updated"] = r.updated;
  auto changes = nlohmann::ordered_json::array();
  for (const auto& c : r.changes) changes.push_back(to_json(c));
  j["changes"] = std::move(changes);
  return j;
}

Result<SyncResult> run_sync_pass(AppHandle& app, const PassResultSink& before_settings) {
  auto state = load_app_state(app);
  if (!state) return std::move(state).take_error();
  const std::uint64_t epoch = command_lock_epoch();
  std::vector<std::string> backups;
  auto listed = list_sandboxes(true, &backups);
  if (!listed) return std::move(listed).take_error();
  // A recreation that a killed program left half-way is put right first; a
  // sandbox that got its name back is listed then.
  if (!backups.empty() && recover_backups(backups)) {
    listed = list_sandboxes(true);
    if (!listed) return std::move(listed).take_error();
  }
  forget_backup_blocks(*state);
  if (listed->empty()) return SyncResult{};

  heal_phase(*listed);
  auto held = hold_listed(*listed, command_lock_epoch() != epoch);
  if (!held) return std::move(held).take_error();
  const Listing& listing = held->listing;
  // The records as they stand for the sandboxes now held: a rename that
  // ended meanwhile has its new alias there.
  state = load_app_state(app);
  if (!state) return std::move(state).take_error();

  // Read before the sandboxes are queued: a token that changed queues them
  // all.
  const Result<std::string> token = mcp_access_token(app);
  if (token) note_mcp_token(*token);
  learn_missing_host_keys(*state, listing);
  PassWork work;
  if (auto s = sandbox_phase(*state, listing, work); !s) return std::move(s).take_error();
  address_phase(*state, listing, work);
  if (!work.new_addresses.empty()) {
    if (auto s = save_addresses(app, work); !s) return std::move(s).take_error();
  }
  // No sandbox stays held while another one's settings are read.
  std::map<std::string, std::uint64_t> stamps;
  for (const auto& name : work.mcp_queue) stamps[name] = command_lock_stamp(name);
  held->locks.clear();
  forget_stale_host_keys(app, listing);

  SyncResult result{static_cast<std::uint32_t>(work.changes.size()), work.changes};
  for (const auto& c : work.changes) (void)app.emit("vm-ip-changed", to_json(c));
  if (before_settings) before_settings(result);
  mcp_phase(token, app, work, stamps);
  return result;
}

}  // namespace dorvex
