/*
 * Spawns the sync loop on the runtime, which is captured by reference and must outlive it.
 */
#include "main/sync_loop.h"

namespace dorvex {

void setup_hook(AsyncRuntime& runtime, AppHandlePtr app, SyncPass pass) {
  if (!pass) return;
  runtime.spawn([&runtime, app = std::move(app), pass = std::move(pass)] {
    run_sync_loop(runtime.clock(), app, pass);
  });
}

}  // namespace dorvex
