#include "main/sync_loop.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace dorvex {
namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::seconds;

struct StopLoop {};

// Time moves only when the code under test sleeps (or a pass says it
// worked); after a given number of pauses the clock ends the loop.
class SteppingClock : public Clock {
 public:
  explicit SteppingClock(int pauses) : pauses_left_(pauses) {}
  time_point now() const override { return now_; }
  void sleep_for(duration d) override {
    if (pauses_left_-- == 0) throw StopLoop{};
    now_ += d;
  }
  void work_for(duration d) { now_ += d; }
  seconds since_start() const { return duration_cast<seconds>(now_ - time_point{}); }

 private:
  time_point now_{};
  int pauses_left_;
};

TEST(SyncLoop, FirstPassAfterThirtySecondsThenThirtyAfterEachEnd) {
  SteppingClock clock(3);
  std::vector<seconds> starts;
  const SyncPass pass = [&](const AppHandlePtr&) {
    starts.push_back(clock.since_start());
    clock.work_for(10s);
  };
  EXPECT_THROW(run_sync_loop(clock, nullptr, pass), StopLoop);
  // A pass that takes 10 s is followed by the next 40 s after its own start.
  EXPECT_EQ(starts, (std::vector<seconds>{30s, 70s, 110s}));
}

TEST(SyncLoop, AFailingPassDoesNotStopTheLoop) {
  SteppingClock clock(3);
  int passes = 0;
  const SyncPass pass = [&](const AppHandlePtr&) {
    ++passes;
    throw std::runtime_error("engine gone");
  };
  EXPECT_THROW(run_sync_loop(clock, nullptr, pass), StopLoop);
  EXPECT_EQ(passes, 3);
}

using testing::ManualClock;

struct PassLog {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Clock::time_point> times;
};

TEST(SetupHook, StartsTheLoopWithoutWaitingForIt) {
  auto clock = std::make_shared<ManualClock>();
  auto log = std::make_shared<PassLog>();
  // The loop never ends, as in the program, where the exit abandons it; the
  // runtime is left running (and reachable) rather than joined.
  static AsyncRuntime* runtime = new AsyncRuntime(2, clock);

  setup_hook(*runtime, nullptr, [clock, log](const AppHandlePtr&) {
    std::lock_guard lock(log->m);
    log->times.push_back(clock->now());
    log->cv.notify_all();
  });
  // The hook has returned; the loop now waits out its first pause.
  clock->wait_for_sleepers(1);
  clock->advance(29s);
  {
    std::lock_guard lock(log->m);
    EXPECT_TRUE(log->times.empty());
  }
  clock->advance(1s);
  std::unique_lock lock(log->m);
  log->cv.wait(lock, [&] { return log->times.size() == 1; });
  EXPECT_EQ(log->times[0], Clock::time_point{} + 30s);
}

// Counts the pauses taken on it; each pause lasts until the test ends.
class HoldingClock : public Clock {
 public:
  time_point now() const override { return {}; }
  void sleep_for(duration) override {
    std::unique_lock lock(m_);
    ++pauses_;
    cv_.notify_all();
    cv_.wait(lock, [] { return false; });
  }
  int pauses() {
    std::lock_guard lock(m_);
    return pauses_;
  }
  // Until the runtime's one worker took `ran` or a pause.
  void wait_for(const bool& ran) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return ran || pauses_ > 0; });
  }
  void mark(bool& ran) {
    std::lock_guard lock(m_);
    ran = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int pauses_ = 0;
};

TEST(SetupHook, WithoutAPassStartsNothing) {
  // Left running on failure: a loop started by mistake never ends.
  static auto* clock = new std::shared_ptr<HoldingClock>(std::make_shared<HoldingClock>());
  static auto* runtime = new AsyncRuntime(1, *clock);
  setup_hook(*runtime, nullptr, SyncPass{});
  // One worker: a loop spawned by the hook would hold it in its first pause
  // before this marker could run.
  static bool ran = false;
  runtime->spawn([] { (*clock)->mark(ran); });
  (*clock)->wait_for(ran);
  EXPECT_EQ((*clock)->pauses(), 0);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace dorvex
