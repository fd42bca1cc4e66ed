/*
 * Checks that changes to the state file and the ssh config hold up when several processes make
 * them at once, when a write was cut short, and when the lock cannot be taken. Real child
 * processes are forked, because threads of one process would not show locking between processes.
 * The tests go through the public calls that change the files and then read the files back; the
 * last two use the lock functions directly.
 */
#include "platform/file_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ssh_config.h"
#include "state.h"
#include "support/home_dir.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Runs `body` in `count` child processes at once; each child's exit status
// is 0 when every change it made was reported done.
std::vector<int> run_in_processes(int count, const std::function<bool(int)>& body) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    // _exit ends the child without running destructors or the rest of the test program; otherwise
    // the child would remove the temporary home its parent still uses.
    if (pid == 0) ::_exit(body(i) ? 0 : 1);
    children.push_back(pid);
  }
  std::vector<int> statuses;
  // Collected in a second loop, after all have started; waiting in the first would run them one
  // after another.
  for (pid_t pid : children) {
    int status = -1;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal is reported as 128, which neither 0 nor 1 can be taken for.
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
  }
  return statuses;
}

class SharedFiles : public ::testing::Test {
 protected:
  // The same path that app_ is given, so these helpers name the files the code under test writes.
  fs::path data() const { return home_.path() / "data"; }
  fs::path state_file() const { return data() / "state.json"; }
  fs::path ssh_config() const { return home_.path() / ".ssh" / "config"; }

  testing::FakeHome home_;
  testing::TestApp app_{home_.path() / "data"};
};

TEST_F(SharedFiles, TwoProcessesLoseNoneOfEachOthersChanges) {
  constexpr int kProcesses = 4;
  constexpr int kRounds = 12;
  const std::vector<int> statuses = run_in_processes(kProcesses, [&](int p) {
    bool ok = true;
    for (int r = 0; r < kRounds; ++r) {
      const std::string name = "p" + std::to_string(p) + "r" + std::to_string(r);
      // The call stands before "&& ok" so that it runs even after an earlier failure; the other
      // way round, later changes would be skipped.
      ok = upsert_vm_entry(app_, VmEntry{name, "/k", name, "127.0.0.1", {}}).ok() && ok;
      ok = upsert_host_entry(name, "127.0.0.1", static_cast<std::uint16_t>(20000 + r), "ubuntu", "/k").ok() && ok;
    }
    return ok;
  });
  EXPECT_THAT(statuses, ::testing::Each(0));

  std::set<std::string> names;
  const AppState state = *load_app_state(app_);
  for (const VmEntry& e : state.vms) names.insert(e.vm_name);
  const std::string config = read_file(ssh_config());
  for (int p = 0; p < kProcesses; ++p) {
    for (int r = 0; r < kRounds; ++r) {
      const std::string name = "p" + std::to_string(p) + "r" + std::to_string(r);
      EXPECT_TRUE(names.count(name)) << name;
      // The newline is needed: "Host p0r1" alone would also be found in "Host p0r10".
      EXPECT_NE(config.find("Host " + name + "\n"), std::string::npos) << name;
    }
  }
  // 4 processes times 12 rounds make 48 distinct names. A write based on an old read would drop
  // another process's entry and leave fewer.
  EXPECT_EQ(names.size(), static_cast<size_t>(kProcesses * kRounds));
}

TEST_F(SharedFiles, TheNextChangeRemovesTheTemporaryFilesOfAKilledWrite) {
  // These first changes also create the two directories in which the leftovers are placed.
  ASSERT_TRUE(upsert_vm_entry(app_, VmEntry{"a", "/k", "a", std::nullopt, {}}).ok());
  ASSERT_TRUE(upsert_host_entry("a", "127.0.0.1", 20000, "ubuntu", "/k").ok());
  struct Case {
    fs::path path;
    bool stale;
  };
  // A leftover is a dot, the file's own name, ".tmp-" and eight characters. Five or nine
  // characters, another file's name or a missing dot keep a file from being removed.
  const std::vector<Case> cases = {
      {data() / ".state.json.tmp-Ab3dE6gH", true},
      {ssh_config().parent_path() / ".config.tmp-zz99ZZ00", true},
      {data() / ".state.json.tmp-short", false},       // not a name the writer makes
      {data() / ".state.json.tmp-Ab3dE6gHx", false},   // nor this
      {data() / ".other.json.tmp-Ab3dE6gH", false},    // another file's
      {ssh_config().parent_path() / "config.tmp-zz99ZZ00", false},
  };
  for (const Case& c : cases) write_file(c.path, "half");

  // One change to each file, since a change clears up only after the file it writes.
  ASSERT_TRUE(upsert_vm_entry(app_, VmEntry{"b", "/k", "b", std::nullopt, {}}).ok());
  ASSERT_TRUE(remove_host_entry("a").ok());
  for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), !c.stale) << c.path;
  EXPECT_EQ(load_app_state(app_)->vms.size(), 2u);
}

TEST_F(SharedFiles, ALockFileThatCannotBeMadeStopsTheChange) {
  ASSERT_TRUE(upsert_vm_entry(app_, VmEntry{"a", "/k", "a", std::nullopt, {}}).ok());
  // A directory in the lock's place cannot be opened as a file. It is made under another name and
  // moved in once the real lock file is gone.
  fs::create_directories(data() / ".state.json.lock.d");
  fs::remove(data() / ".state.json.lock");
  fs::rename(data() / ".state.json.lock.d", data() / ".state.json.lock");
  Status s = upsert_vm_entry(app_, VmEntry{"b", "/k", "b", std::nullopt, {}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Is a directory (os error 21)");
  // Still one entry: without the lock the change is given up before anything is written.
  EXPECT_EQ(load_app_state(app_)->vms.size(), 1u);
}

TEST(FileGuard, ANestedHoldOnOneThreadSharesTheOuterLock) {
  testing::TempDir dir;
  platform::FileGuard guard;
  auto outer = guard.hold(dir / "f");
  ASSERT_TRUE(outer.ok());
  // If the inner hold took a lock of its own, it would wait for the outer one on the same thread
  // and never return.
  auto inner = guard.hold(dir / "f");
  ASSERT_TRUE(inner.ok());
  EXPECT_TRUE(fs::exists(dir / ".f.lock"));
}

// A try never waits: another open of the file in this process and another
// process both find it held; once the holder lets go (a dead process does
// so with its last descriptor), the try gets it.
TEST_F(SharedFiles, ATryForAHeldLockDoesNotWait) {
  fs::create_directories(data());
  const fs::path path = data() / ".x.lock";
  {
    auto held = platform::lock_file(path);
    ASSERT_TRUE(held) << held.error();
    auto tried = platform::try_lock_file(path);
    ASSERT_TRUE(tried) << tried.error();
    // Two levels: the call itself succeeded, and the empty value says that someone else holds the
    // lock.
    EXPECT_FALSE(*tried);
    EXPECT_EQ(run_in_processes(1, [&](int) {
                auto t = platform::try_lock_file(path);
                return t && !*t;
              }),
              std::vector<int>{0});
  }
  // The block above has ended and released the lock, so the child gets it; its exit releases it
  // again for the try below.
  EXPECT_EQ(run_in_processes(1, [&](int) {
              auto t = platform::try_lock_file(path);
              return t && *t;
            }),
            std::vector<int>{0});
  auto free = platform::try_lock_file(path);
  ASSERT_TRUE(free) << free.error();
  EXPECT_TRUE(*free);
  // A missing directory is an error, not a lock held by another.
  EXPECT_FALSE(platform::try_lock_file(home_.path() / "missing" / ".x.lock"));
}

}  // namespace
}  // namespace dorvex
