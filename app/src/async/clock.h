#pragma once

#include <chrono>
#include <memory>

namespace dorvex {

// Time as the background work sees it. Tests replace it so that the 30 s
// sync schedule and the 1 s waits run without sleeping for real.
class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  virtual void sleep_for(duration d) = 0;
};

class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) override;
};

std::shared_ptr<Clock> system_clock();

}  // namespace dorvex
