// Passes run one at a time. A caller that finds a pass running either
// answers an empty result at once (sync_once) or waits, for a bounded time,
// for the next one to start after it (sync_after_change), so that a change
// made just before is seen.

#include <atomic>
#include <chrono>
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
  std::size_t waiting = 0;     // callers waiting for a running pass
  std::optional<Result<SyncResult>> last;
  std::chrono::steady_clock::time_point last_end{};
};

PassSchedule& schedule() {
  static PassSchedule s;
  return s;
}

std::atomic<std::chrono::milliseconds::rep> join_limit_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kPassJoinLimit).count()};

// Runs or joins passes until pass number `wanted` (or a later one) has
// finished, and answers the result of the last one finished. Another
// caller's pass is waited for only so long: a heal can take many minutes,
// and every waiting caller holds a worker that list_vms and the card
// actions need. Past the wait the answer is an empty result; the running
// pass still reports its changes through its events.
Result<SyncResult> until_pass(AppHandle& app, std::uint64_t wanted, std::unique_lock<std::mutex>& lock,
                              std::chrono::milliseconds wait_limit) {
  PassSchedule& s = schedule();
  const auto give_up = std::chrono::steady_clock::now() + wait_limit;
  while (s.finished < wanted) {
    if (s.running) {
      ++s.waiting;
      const bool timed_out = s.done.wait_until(lock, give_up) == std::cv_status::timeout;
      --s.waiting;
      if (timed_out && s.running) return SyncResult{};
      continue;
    }
    s.running = true;
    ++s.started;
    // The pass counts as finished once its result stands: its MCP settings
    // phase runs after, each sandbox under its own lock, and another pass
    // may start beside it (it leaves the sandboxes this one holds).
    bool published = false;
    const auto publish = [&](Result<SyncResult> result) {
      lock.lock();
      s.running = false;
      ++s.finished;
      s.last_end = std::chrono::steady_clock::now();
      s.last = std::move(result);
      s.done.notify_all();
      lock.unlock();
      published = true;
    };
    lock.unlock();
    std::optional<Result<SyncResult>> r;
    try {
      r.emplace(run_sync_pass(app, [&](const SyncResult& result) { publish(result); }));
    } catch (const std::exception& e) {
      r.emplace(fail(e.what()));
    }
    if (!published) publish(*r);
    lock.lock();
    return *r;
  }
  return *s.last;
}

}  // namespace

PassRecord last_pass() {
  PassSchedule& s = schedule();
  std::lock_guard lock(s.mutex);
  return {s.finished, s.last_end};
}

void set_pass_join_limit(std::chrono::milliseconds limit) { join_limit_ms.store(limit.count()); }

std::size_t callers_waiting_for_pass() {
  PassSchedule& s = schedule();
  std::lock_guard lock(s.mutex);
  return s.waiting;
}

// The page asks every 30 s without waiting for its last answer: a call
// that finds a pass running answers at once, so that a long heal never
// piles up callers on the workers.
Result<SyncResult> sync_once(AppHandle& app) {
  PassSchedule& s = schedule();
  std::unique_lock lock(s.mutex);
  if (s.running) return SyncResult{};
  return until_pass(app, s.started + 1, lock, std::chrono::milliseconds(0));
}

Result<SyncResult> sync_after_change(AppHandle& app) {
  PassSchedule& s = schedule();
  std::unique_lock lock(s.mutex);
  return until_pass(app, s.started + 1, lock, std::chrono::milliseconds(join_limit_ms.load()));
}

}  // namespace dorvex
