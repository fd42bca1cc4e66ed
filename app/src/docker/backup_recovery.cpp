#include "docker/backup_recovery.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "docker/container.h"
#include "docker/names.h"
#include "docker/recreation_lock.h"
#include "docker/sandbox_checks.h"
#include "docker/sandbox_lock.h"

namespace dorvex {
namespace {

void say(const std::string& backup, const std::string& message) {
  std::cerr << "[recovery] " << backup << ": " << message << "\n";
}

// Said once per backup and process: a backup that stays is seen again by
// every pass.
void say_once(const std::string& backup, const std::string& message) {
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard lock(mutex);
  if (said.insert(backup).second) say(backup, message);
}

// One backup of `sandbox`, under both of its locks. Whether it changed a
// container.
bool recover_one(const std::string& sandbox, const std::string& backup) {
  auto found = find_container(backup, {"inspect", "--type=container"});
  if (!found || !*found || !is_named(**found, backup) || !has_program_label(**found)) return false;
  const std::string backup_id = inspect_text(**found, "Id");
  auto volumes = volumes_from_inspect(**found, sandbox);
  if (backup_id.empty() || !volumes) return false;

  auto current = find_sandbox(sandbox);
  if (!current) {
    say_once(backup, current.error());
    return false;
  }
  // By its ID: a name the engine does not know reaches the container whose
  // ID begins with it.
  if (!*current) {
    if (Status s = run_runtime_checked({"rename", backup_id, sandbox}); !s) {
      say(backup, s.error());
      return false;
    }
    say(backup, "renamed back to " + sandbox);
    return true;
  }
  auto kept = volumes_from_inspect((*current)->inspected(), sandbox);
  if (!kept || *kept != *volumes) {
    say_once(backup, "kept: \"" + sandbox + "\" is another container");
    return false;
  }
  if (Status s = run_runtime_checked({"rm", "-f", backup_id}); !s) {
    say(backup, s.error());
    return false;
  }
  return true;
}

}  // namespace

bool recover_backups(const std::vector<std::string>& backups) {
  // Each backup's parts beside its name as the engine listed it.
  std::map<std::string, std::vector<std::pair<BackupName, std::string>>> by_sandbox;
  for (const std::string& name : backups) {
    auto parsed = parse_backup_name(name);
    if (parsed && is_sandbox_name(parsed->sandbox)) by_sandbox[parsed->sandbox].emplace_back(*parsed, name);
  }
  bool changed = false;
  for (auto& [sandbox, found] : by_sandbox) {
    auto lock = try_lock_sandbox(sandbox);
    if (!lock) continue;
    auto recreation = try_lock_recreation(sandbox);
    if (!recreation) {
      say_once(sandbox, recreation.error());
      continue;
    }
    if (!*recreation) continue;
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return is_later_backup(a.first, b.first); });
    for (const auto& [parts, backup] : found) {
      try {
        changed = recover_one(sandbox, backup) || changed;
      } catch (const std::exception& e) {
        say(backup, e.what());
      }
    }
  }
  return changed;
}

}  // namespace dorvex
