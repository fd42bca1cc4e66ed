/*
 * Keeps one current Host behind a mutex, set from native_host() on first use and swapped by
 * ScopedHost for its lifetime.
 */
#include "platform/host.h"

#include <mutex>

namespace dorvex::platform {
namespace {

std::mutex& host_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const Host>& current_host() {
  static std::shared_ptr<const Host> h = native_host();
  return h;
}

}  // namespace

std::string Host::join(std::string_view dir, std::string_view name) const {
  std::string out(dir);
  if (!out.empty() && out.back() != dir_separator()) out += dir_separator();
  out += name;
  return out;
}

// The lock covers only the lookup, so the reference must not outlive the ScopedHost that supplied
// it.
const Host& host() {
  std::lock_guard lock(host_mutex());
  return *current_host();
}

ScopedHost::ScopedHost(std::shared_ptr<const Host> replacement) {
  std::lock_guard lock(host_mutex());
  previous_ = current_host();
  current_host() = std::move(replacement);
}

// Nested replacements must end in reverse order.
ScopedHost::~ScopedHost() {
  std::lock_guard lock(host_mutex());
  current_host() = std::move(previous_);
}

}  // namespace dorvex::platform
