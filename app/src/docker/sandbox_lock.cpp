#include "docker/sandbox_lock.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace dorvex {

// A flag under the table's mutex rather than a mutex of its own: a lock
// may be moved and released on another thread than the one that took it.
struct SandboxLock::Slot {
  std::string name;
  bool held = false;
  bool by_command = false;  // taken by lock_sandbox, not by the pass's try-lock
  int users = 0;  // the holder and the waiters
  std::condition_variable freed;
};

namespace {

struct Table {
  std::mutex mutex;
  std::uint64_t command_epoch = 0;
  // The epoch at each sandbox's last command take or release; kept for the
  // life of the process (a handful of names).
  std::map<std::string, std::uint64_t, std::less<>> command_stamps;
  std::map<std::string, std::unique_ptr<SandboxLock::Slot>, std::less<>> slots;
};

Table& table() {
  static Table t;
  return t;
}

SandboxLock::Slot* slot_of(Table& t, const std::string& name) {
  auto& slot = t.slots[name];
  if (!slot) {
    slot = std::make_unique<SandboxLock::Slot>();
    slot->name = name;
  }
  return slot.get();
}

}  // namespace

SandboxLock& SandboxLock::operator=(SandboxLock&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

void SandboxLock::release() noexcept {
  if (!slot_) return;
  Slot* slot = std::exchange(slot_, nullptr);
  Table& t = table();
  std::lock_guard lock(t.mutex);
  slot->held = false;
  if (slot->by_command) t.command_stamps[slot->name] = ++t.command_epoch;
  slot->by_command = false;
  if (--slot->users == 0) {
    t.slots.erase(slot->name);
  } else {
    slot->freed.notify_one();
  }
}

SandboxLock lock_sandbox(const std::string& name) {
  Table& t = table();
  std::unique_lock lock(t.mutex);
  SandboxLock::Slot* slot = slot_of(t, name);
  ++slot->users;
  slot->freed.wait(lock, [slot] { return !slot->held; });
  slot->held = true;
  slot->by_command = true;
  t.command_stamps[name] = ++t.command_epoch;
  return SandboxLock(slot);
}

std::optional<SandboxLock> try_lock_sandbox(const std::string& name) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  SandboxLock::Slot* slot = slot_of(t, name);
  if (slot->held) return std::nullopt;
  ++slot->users;
  slot->held = true;
  return SandboxLock(slot);
}

std::uint64_t command_lock_epoch() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.command_epoch;
}

std::uint64_t command_lock_stamp(const std::string& name) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const auto it = t.command_stamps.find(name);
  return it == t.command_stamps.end() ? 0 : it->second;
}

std::pair<SandboxLock, SandboxLock> lock_sandbox_pair(const std::string& a, const std::string& b) {
  if (a == b) return {lock_sandbox(a), SandboxLock()};
  const bool a_first = a < b;
  SandboxLock first = lock_sandbox(a_first ? a : b);
  SandboxLock second = lock_sandbox(a_first ? b : a);
  if (a_first) return {std::move(first), std::move(second)};
  return {std::move(second), std::move(first)};
}

}  // namespace dorvex
