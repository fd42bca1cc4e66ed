/*
 * Checks the process-wide set of names in use and the guards that fill and empty it. mark_busy
 * adds names and returns a guard; releasing, destroying or assigning over that guard takes its
 * names out again. The set keeps no count of marks, so one guard's release frees a name that
 * another guard still lists.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "docker/busy_names.h"

namespace dorvex {
namespace {

// The set lives for the whole process, so every test uses names of its own.

TEST(BusyNames, MarkedWhileTheGuardLivesAndFreeAfterwards) {
  {
    BusyGuard guard = mark_busy({"held-a", "held-a-preheal-1"});
    EXPECT_TRUE(is_busy("held-a"));
    EXPECT_TRUE(is_busy("held-a-preheal-1"));
    EXPECT_FALSE(is_busy("held-a-preheal"));
    EXPECT_EQ(guard.names(), (std::vector<std::string>{"held-a", "held-a-preheal-1"}));
  }
  EXPECT_FALSE(is_busy("held-a"));
  EXPECT_FALSE(is_busy("held-a-preheal-1"));
}

TEST(BusyNames, SecondMarkOfABusyNameSucceedsAndFirstReleaseClearsIt) {
  BusyGuard first = mark_busy({"twice"});
  BusyGuard second = mark_busy({"twice", "twice-backup"});
  EXPECT_TRUE(is_busy("twice"));
  first.release();
  EXPECT_FALSE(is_busy("twice"));
  EXPECT_TRUE(is_busy("twice-backup"));
  second.release();
  second.release();  // a second release is harmless
  EXPECT_FALSE(is_busy("twice-backup"));
}

TEST(BusyNames, MovedGuardReleasesOnceFromItsNewOwner) {
  BusyGuard outer;
  {
    BusyGuard inner = mark_busy({"moved"});
    // After the move, inner's destructor runs at the end of the block and must release nothing, or
    // "moved" would be free too early.
    outer = std::move(inner);
  }
  EXPECT_TRUE(is_busy("moved"));
  BusyGuard replacement = mark_busy({"moved-next"});
  outer = std::move(replacement);  // releases what outer held before
  EXPECT_FALSE(is_busy("moved"));
  EXPECT_TRUE(is_busy("moved-next"));
  outer.release();
  EXPECT_FALSE(is_busy("moved-next"));
}

// A recreation step that fails by returning early or by throwing, after
// taking its guard.
bool failing_step(bool throws) {
  // Both ways out of this function run the guard's destructor, which is what frees the two names.
  BusyGuard guard = mark_busy({"failing", "failing-preheal-7"});
  if (throws) throw std::runtime_error("engine gone");
  return false;
}

TEST(BusyNames, FailedRecreationLeavesNeitherName) {
  for (bool throws : {false, true}) {
    try {
      EXPECT_FALSE(failing_step(throws));
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(is_busy("failing")) << throws;
    EXPECT_FALSE(is_busy("failing-preheal-7")) << throws;
  }
}

TEST(BusyNames, ConcurrentMarksKeepTheSetConsistent) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      const std::string name = "worker-" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        BusyGuard g = mark_busy({name, name + "-backup"});
        // Holds because the name belongs to this thread alone; with a shared name, another
        // thread's release could clear it in between.
        EXPECT_TRUE(is_busy(name));
      }
    });
  }
  for (auto& th : threads) th.join();
  // The threads are joined by now, but the set is still read under its mutex. Names left by other
  // tests are passed over, since rfind gives 0 just for those starting with "worker-".
  std::lock_guard lock(busy_names().mutex);
  for (const std::string& n : busy_names().names) EXPECT_NE(n.rfind("worker-", 0), 0u) << n;
}

}  // namespace
}  // namespace dorvex
