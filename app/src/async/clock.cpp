/*
 * Sleeps on the calling thread and shares one process-wide clock, built on first use.
 */
#include "async/clock.h"

#include <thread>

namespace dorvex {

void SystemClock::sleep_for(duration d) { std::this_thread::sleep_for(d); }

std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace dorvex
