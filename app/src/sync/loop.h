#pragma once

#include <chrono>
#include <functional>

#include "app_handle.h"
#include "async/clock.h"

namespace dorvex {

inline constexpr std::chrono::seconds kSyncPause{30};

// One background sync pass; its result is the caller's to drop.
using SyncPass = std::function<void(const AppHandlePtr&)>;

// The program's background pass: sync_once, its result dropped. While the
// page's own passes come (every 30 s while its window is open), a pass of
// another caller that ended within kOtherPassWindow leaves nothing for this
// one to find, and it runs none.
inline constexpr std::chrono::seconds kOtherPassWindow{45};
SyncPass background_sync_pass();
// Only tests use it.
void set_other_pass_window(std::chrono::milliseconds window);

// Forever: pause 30 s, run one pass, and again. The pause counts from the
// end of the previous pass, so passes never overlap; a pass that throws
// is dropped like one that failed. Returns only if the clock throws.
[[noreturn]] void run_sync_loop(Clock& clock, const AppHandlePtr& app, const SyncPass& pass);

}  // namespace dorvex
