#include "docker/sandbox_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace dorvex {
namespace {

TEST(SandboxLock, OneHolderPerName) {
  {
    SandboxLock a = lock_sandbox("lock-a");
    EXPECT_TRUE(a.holds());
    EXPECT_FALSE(try_lock_sandbox("lock-a"));
    EXPECT_TRUE(try_lock_sandbox("lock-b"));  // other names are free
    SandboxLock moved = std::move(a);
    EXPECT_FALSE(a.holds());
    EXPECT_FALSE(try_lock_sandbox("lock-a"));
  }
  EXPECT_TRUE(try_lock_sandbox("lock-a"));  // released with its last owner
}

TEST(SandboxLock, AWaiterGetsTheLockWhenItIsReleased) {
  SandboxLock held = lock_sandbox("lock-wait");
  std::atomic<bool> got{false};
  std::promise<void> waiting;
  std::thread waiter([&] {
    waiting.set_value();
    SandboxLock mine = lock_sandbox("lock-wait");
    got = true;
  });
  waiting.get_future().wait();
  EXPECT_FALSE(got.load());
  // Released on another thread than a waiter's: the lock is not tied to one.
  std::thread([&] { held.release(); }).join();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_TRUE(try_lock_sandbox("lock-wait"));
}

TEST(SandboxLock, PairsAreTakenInOneOrder) {
  // Two renames in opposite directions, many times: any order but one
  // would deadlock sooner or later.
  std::atomic<int> done{0};
  auto rename = [&](const char* from, const char* to) {
    for (int i = 0; i < 2000; ++i) {
      auto [a, b] = lock_sandbox_pair(from, to);
      ++done;
    }
  };
  std::thread one(rename, "pair-x", "pair-y");
  std::thread two(rename, "pair-y", "pair-x");
  one.join();
  two.join();
  EXPECT_EQ(done.load(), 4000);

  auto [a, b] = lock_sandbox_pair("same", "same");
  EXPECT_TRUE(a.holds());
  EXPECT_FALSE(b.holds());
  auto [c, d] = lock_sandbox_pair("pair-y", "pair-x");
  EXPECT_TRUE(c.holds() && d.holds());
  EXPECT_FALSE(try_lock_sandbox("pair-x"));
  EXPECT_FALSE(try_lock_sandbox("pair-y"));
}

}  // namespace
}  // namespace dorvex
