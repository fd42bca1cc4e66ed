#pragma once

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

}  // namespace dorvex::testing
