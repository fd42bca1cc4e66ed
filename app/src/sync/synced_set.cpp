/*
 * Keeps one process-wide set of names marked as synced, tied to the digest of the last token
 * noted, with a single mutex held through each call so that names and digest change together.
 */
#include <mutex>
#include <optional>
#include <set>

#include "common/text.h"
#include "sync/sync.h"

namespace dorvex {
namespace {

struct SyncedSet {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
  // A digest of the token the names were brought up with, never the token.
  std::optional<std::uint64_t> token_digest;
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

void note_mcp_token(std::string_view token) {
  const std::uint64_t digest = text::fnv1a_update(text::kFnvOffset, token);
  std::lock_guard lock(synced().mutex);
  // The first token clears nothing, as no digest is held yet; repeating it keeps the names, and a
  // different one empties the set.
  if (synced().token_digest && *synced().token_digest != digest) synced().names.clear();
  synced().token_digest = digest;
}

void forget_synced_sandbox(const std::string& name) {
  std::lock_guard lock(synced().mutex);
  synced().names.erase(name);
}

}  // namespace dorvex
