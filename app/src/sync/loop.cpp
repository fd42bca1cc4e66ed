#include "sync/loop.h"

#include "sync/sync.h"

namespace dorvex {

SyncPass background_sync_pass() {
  return [](const AppHandlePtr& app) {
    if (app) (void)sync_once(*app);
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
