#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace dorvex {

// One sandbox's lock, held by every command that changes the sandbox from
// its first engine read to its last write, so that two recreations of one
// sandbox never interleave and a removal never races a recreation.
// Process-wide: one mutex per sandbox name, made on first use and dropped
// when nobody holds or waits for it. Not re-entrant: a holder must not ask
// for the same name again.
class [[nodiscard]] SandboxLock {
 public:
  SandboxLock() = default;  // holds nothing
  ~SandboxLock() { release(); }
  SandboxLock(SandboxLock&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
  SandboxLock& operator=(SandboxLock&& other) noexcept;
  SandboxLock(const SandboxLock&) = delete;
  SandboxLock& operator=(const SandboxLock&) = delete;

  bool holds() const { return slot_ != nullptr; }
  void release() noexcept;

  struct Slot;

 private:
  friend SandboxLock lock_sandbox(const std::string& name);
  friend std::optional<SandboxLock> try_lock_sandbox(const std::string& name);
  explicit SandboxLock(Slot* slot) : slot_(slot) {}

  Slot* slot_ = nullptr;
};

// Waits until the sandbox is free.
SandboxLock lock_sandbox(const std::string& name);
// None when another command holds the sandbox (the sync pass skips it).
std::optional<SandboxLock> try_lock_sandbox(const std::string& name);
// Moves on whenever a command takes or releases a sandbox lock (the
// try-lock does not count): while it stands still, no command has changed
// any sandbox, so what the sync pass listed still holds.
std::uint64_t command_lock_epoch();
// The same for one sandbox: moves on whenever a command takes or releases
// this sandbox's lock.
std::uint64_t command_lock_stamp(const std::string& name);
// Both names of a rename, always taken in the same (byte) order so that two
// renames can never wait on each other; one lock when the names are equal
// (the second then holds nothing).
std::pair<SandboxLock, SandboxLock> lock_sandbox_pair(const std::string& a, const std::string& b);

}  // namespace dorvex
