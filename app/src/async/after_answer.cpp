/*
 * Open scopes on a thread form a stack linked through outer_, with open_scope at the innermost.
 * after_answer() appends there, or runs the work in the caller when no scope is open.
 */
#include "async/after_answer.h"

#include <exception>
#include <iostream>
#include <utility>

namespace dorvex {
namespace {

thread_local AfterAnswer* open_scope = nullptr;

void run_one(const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    std::cerr << "[after-answer] " << e.what() << "\n";
  } catch (...) {
    std::cerr << "[after-answer] unknown failure\n";
  }
}

}  // namespace

AfterAnswer::AfterAnswer() : outer_(open_scope) { open_scope = this; }

AfterAnswer::~AfterAnswer() {
  run();
  open_scope = outer_;
}

void AfterAnswer::run() noexcept {
  while (!queued_.empty()) {
    // Taking the batch out first lets running work append to queued_ without upsetting this
    // iteration.
    auto batch = std::exchange(queued_, {});
    for (const auto& work : batch) run_one(work);
  }
}

void after_answer(std::function<void()> work) {
  if (!work) return;
  if (open_scope == nullptr) {
    run_one(work);
    return;
  }
  try {
    open_scope->queued_.push_back(std::move(work));
  } catch (...) {
    // No room to keep it: it runs now instead.
    run_one(work);
  }
}

}  // namespace dorvex
