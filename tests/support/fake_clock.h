#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "async/clock.h"

namespace dorvex::testing {

// Time that moves only when slept: every sleep is recorded and returns at once.
class FakeClock : public Clock {
 public:
  time_point now() const override {
    std::lock_guard lock(m_);
    return now_;
  }
  void sleep_for(duration d) override {
    std::lock_guard lock(m_);
    now_ += d;
    sleeps_.push_back(d);
  }
  std::vector<duration> sleeps() const {
    std::lock_guard lock(m_);
    return sleeps_;
  }

 private:
  mutable std::mutex m_;
  time_point now_{};
  std::vector<duration> sleeps_;
};

// A clock whose sleepers wait until the test moves time past their
// deadline, so that a task on the runtime can be watched step by step.
class ManualClock : public Clock {
 public:
  time_point now() const override {
    std::lock_guard lock(m_);
    return now_;
  }
  void sleep_for(duration d) override {
    std::unique_lock lock(m_);
    const time_point until = now_ + d;
    ++sleepers_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return now_ >= until; });
    --sleepers_;
  }
  void wait_for_sleepers(int n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return sleepers_ >= n; });
  }
  void advance(duration d) {
    std::lock_guard lock(m_);
    now_ += d;
    cv_.notify_all();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  time_point now_{};
  int sleepers_ = 0;
};

}  // namespace dorvex::testing
