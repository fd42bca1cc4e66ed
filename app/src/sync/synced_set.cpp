#include <mutex>
#include <set>

#include "sync/sync.h"

namespace dorvex {
namespace {

struct SyncedSet {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
};

SyncedSet& synced() {
  static SyncedSet set;
  return set;
}

}  // namespace

bool is_mcp_synced(const std::string& name) {
  std::lock_guard lock(synced().mutex);
  return synced().names.count(name) != 0;
}

void mark_mcp_synced(const std::string& name) {
  std::lock_guard lock(synced().mutex);
  synced().names.insert(name);
}

void forget_synced_sandbox(const std::string& name) {
  std::lock_guard lock(synced().mutex);
  synced().names.erase(name);
}

}  // namespace dorvex
