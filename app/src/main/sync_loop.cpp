#include "main/sync_loop.h"

namespace dorvex {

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

void setup_hook(AsyncRuntime& runtime, AppHandlePtr app, SyncPass pass) {
  if (!pass) return;
  runtime.spawn([&runtime, app = std::move(app), pass = std::move(pass)] {
    run_sync_loop(runtime.clock(), app, pass);
  });
}

}  // namespace dorvex
