// Passes run one at a time. A caller that finds a pass running either
// shares its result (sync_once) or waits for the next one to start after
// it (sync_after_change), so that a change made just before is seen.

#include <condition_variable>
#include <mutex>

#include "sync/sync.h"

namespace dorvex {
namespace {

struct PassSchedule {
  std::mutex mutex;
  std::condition_variable done;
  bool running = false;
  std::uint64_t started = 0;   // passes started in this process
  std::uint64_t finished = 0;  // passes finished
  std::optional<Result<SyncResult>> last;
};

PassSchedule& schedule() {
  static PassSchedule s;
  return s;
}

// Runs or joins passes until pass number `wanted` (or a later one) has
// finished, and answers the result of the last one finished.
Result<SyncResult> until_pass(AppHandle& app, std::uint64_t wanted, std::unique_lock<std::mutex>& lock) {
  PassSchedule& s = schedule();
  while (s.finished < wanted) {
    if (s.running) {
      s.done.wait(lock);
      continue;
    }
    s.running = true;
    ++s.started;
    lock.unlock();
    std::optional<Result<SyncResult>> r;
    try {
      r.emplace(run_sync_pass(app));
    } catch (const std::exception& e) {
      r.emplace(fail(e.what()));
    }
    lock.lock();
    s.running = false;
    ++s.finished;
    s.last = std::move(r);
    s.done.notify_all();
  }
  return *s.last;
}

}  // namespace

Result<SyncResult> sync_once(AppHandle& app) {
  PassSchedule& s = schedule();
  std::unique_lock lock(s.mutex);
  return until_pass(app, s.running ? s.started : s.started + 1, lock);
}

Result<SyncResult> sync_after_change(AppHandle& app) {
  PassSchedule& s = schedule();
  std::unique_lock lock(s.mutex);
  return until_pass(app, s.started + 1, lock);
}

}  // namespace dorvex
