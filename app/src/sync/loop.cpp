#include "sync/loop.h"

#include <atomic>
#include <memory>

#include "sync/sync.h"

namespace dorvex {
namespace {

std::atomic<std::chrono::milliseconds::rep> other_pass_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kOtherPassWindow).count()};

}  // namespace

void set_other_pass_window(std::chrono::milliseconds window) { other_pass_ms.store(window.count()); }

SyncPass background_sync_pass() {
  // The count of finished passes after this loop's own last one: a higher
  // count means another caller ran a pass since.
  // Passes before the loop began do not count.
  auto own = std::make_shared<std::uint64_t>(last_pass().finished);
  return [own](const AppHandlePtr& app) {
    if (!app) return;
    const PassRecord before = last_pass();
    const bool other_recent = before.finished > *own &&
                              std::chrono::steady_clock::now() - before.ended <
                                  std::chrono::milliseconds(other_pass_ms.load());
    if (other_recent) {
      *own = before.finished;
      return;
    }
    (void)sync_once(*app);
    *own = last_pass().finished;
  };
}

void run_sync_loop(Clock& clock, const AppHandlePtr& app, const SyncPass& pass) {
  for (;;) {
    clock.sleep_for(kSyncPause);
    try {
      pass(app);
    } catch (...) {
      // Background failures leave no trace; the next pass tries again.
    }
  }
}

}  // namespace dorvex
