#include "docker/busy_names.h"

#include <system_error>

namespace dorvex {

BusyNames& busy_names() {
  static BusyNames set;
  return set;
}

BusyGuard::BusyGuard(BusyGuard&& other) noexcept : names_(std::move(other.names_)) { other.names_.clear(); }

BusyGuard& BusyGuard::operator=(BusyGuard&& other) noexcept {
  if (this != &other) {
    release();
    names_ = std::move(other.names_);
    other.names_.clear();
  }
  return *this;
}

void BusyGuard::release() noexcept {
  if (names_.empty()) return;
  BusyNames& busy = busy_names();
  try {
    std::lock_guard lock(busy.mutex);
    for (const std::string& name : names_) busy.names.erase(name);
  } catch (const std::system_error&) {
    // A mutex that cannot be locked leaves the set as it is.
  }
  names_.clear();
}

BusyGuard mark_busy(const std::vector<std::string>& names) {
  BusyNames& busy = busy_names();
  try {
    std::lock_guard lock(busy.mutex);
    busy.names.insert(names.begin(), names.end());
  } catch (const std::system_error&) {
    // The names are then not marked, and the guard must not take out
    // names that other guards hold.
    return BusyGuard();
  }
  return BusyGuard(names);
}

bool is_busy(std::string_view name) {
  BusyNames& busy = busy_names();
  std::lock_guard lock(busy.mutex);
  return busy.names.find(name) != busy.names.end();
}

}  // namespace dorvex
