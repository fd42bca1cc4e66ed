#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

// Names of containers under recreation. While a sandbox is recreated it
// exists under its backup name only, twice, or not at all; the listing
// leaves these names out so that nothing else acts on the half-done state.
struct BusyNames {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
};

// The one set of the process.
BusyNames& busy_names();

// Holds the names one mark_busy call put in and takes them out again when
// it goes (or on release()), on every way out of the code that owns it.
// There is no counting: if two guards hold a name, the first to go clears it.
class [[nodiscard]] BusyGuard {
 public:
  BusyGuard() = default;
  ~BusyGuard() { release(); }
  BusyGuard(BusyGuard&& other) noexcept;
  BusyGuard& operator=(BusyGuard&& other) noexcept;
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

  void release() noexcept;
  const std::vector<std::string>& names() const { return names_; }

 private:
  friend BusyGuard mark_busy(const std::vector<std::string>& names);
  explicit BusyGuard(std::vector<std::string> names) : names_(std::move(names)) {}

  std::vector<std::string> names_;
};

// Marks the names busy; a name already busy stays in the set once. Neither
// waits for nor refuses a busy name.
BusyGuard mark_busy(const std::vector<std::string>& names);

bool is_busy(std::string_view name);

}  // namespace dorvex
