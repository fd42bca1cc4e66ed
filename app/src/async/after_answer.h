#pragma once

#include <functional>
#include <vector>

namespace dorvex {

// Work that a command's answer does not wait for: the clean-up of a
// recreation (its backup container, unused heal images). While an
// AfterAnswer is open on a thread, after_answer() queues the work there;
// the command's runner answers first and then runs it, on the same thread.
// Where none is open (the background loop, tests calling a body), the
// work runs at once, so nothing is ever left undone.
class [[nodiscard]] AfterAnswer {
 public:
  AfterAnswer();
  // Runs whatever is still queued.
  ~AfterAnswer();
  AfterAnswer(const AfterAnswer&) = delete;
  AfterAnswer& operator=(const AfterAnswer&) = delete;

  // Runs the queued work in the order it came, each piece on its own: one
  // that throws does not keep the others from running. Work queued by
  // work run here runs too.
  void run() noexcept;

 private:
  AfterAnswer* outer_;
  std::vector<std::function<void()>> queued_;
  friend void after_answer(std::function<void()> work);
};

void after_answer(std::function<void()> work);

}  // namespace dorvex
