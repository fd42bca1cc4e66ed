/*
 * Exercises the file layer on real temporary files: bounded reads, atomic rewrites that keep owner
 * and mode, the check made before a write, and the private modes of the state folder. The later
 * tests go through the callers (SSH configuration, application state, MCP token), so a refusal is
 * seen where a command would report it. Errors are compared as text, which makes the wording and
 * the errno suffix part of the contract. Tests that change owners skip unless they run as root.
 */
#include "platform/fs.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp/token.h"
#include "ssh_config.h"
#include "state.h"
#include "support/home_dir.h"
#include "support/read_only_bind.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

using ::testing::HasSubstr;
using Path = std::filesystem::path;

// Follows symlinks, as stat(2) does. A failed call marks the test as failed but still returns the
// zeroed struct, so the caller's comparisons go on against zeros.
struct stat stat_of(const Path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// Drops the value and keeps the error, so that loaders with different result types fit the one
// `Status()` signature of the FIFO table below.
template <class T>
Status status_of(const Result<T>& r) {
  if (r) return {};
  return fail(r.error());
}

// Every read is of a regular file, to its bound, and nothing it is pointed
// at can make it wait: a FIFO without a writer, a device that never ends.
TEST(FileStates, AReadTakesOnlyARegularFileWithinItsBound) {
  testing::TempDir dir;
  const Path file = dir / "file";
  const Path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // This device never reaches an end, so a read that followed the link without looking at the file
  // type would go on until its bound.
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink(fifo, dir / "to-fifo");
  std::filesystem::create_directories(dir / "folder");
  testing::write_file(file, std::string(1000, 'x'));
  struct Case {
    Path path;
    size_t bound;
    std::string error;  // empty: read whole
  };
  // The bound is inclusive: the 1000-byte file is read whole at 1000 and refused at 999. A link is
  // reported by its own path, not its target's.
  const Case cases[] = {
      {file, 1000, ""},
      {file, 999, file.string() + " is larger than 999 bytes"},
      {fifo, 1000, fifo.string() + " is not a regular file"},
      {dir / "to-fifo", 1000, (dir / "to-fifo").string() + " is not a regular file"},
      {dir / "zero", platform::kMaxReadBytes, (dir / "zero").string() + " is not a regular file"},
      {dir / "folder", 1000, "Is a directory (os error 21)"},
      {dir / "missing", 1000, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    const auto r = platform::read_file(c.path, c.bound);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.path;
    if (r) {
      EXPECT_EQ(r->size(), 1000u);
    }
  }
}

// Run as root with a user's HOME, a rewrite keeps the user's file the
// user's: owner, group and mode.
TEST(FileStates, ARewriteKeepsTheOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::TempDir dir;
  const Path file = dir / "config";
  testing::write_file(file, "old\n");
  ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  // The mode passed here differs from the file's 0640 on purpose: ending with 0640 shows that an
  // existing file's mode wins over the argument.
  ASSERT_TRUE(platform::write_file_atomic(file, "new\n", 0600));
  const struct stat st = stat_of(file);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(testing::read_file(file), "new\n");
}

// As another user, in a folder that user may write in: the file of a third
// is left as it is, and the refusal says why (the same before the write).
TEST(FileStates, AFileWhoseOwnerCannotBeKeptIsNotRewritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  testing::TempDir dir;
  // User 4321 has to pass through this folder to reach `home`.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const Path folder = dir / "home";
  std::filesystem::create_directories(folder);
  // Owning the folder lets user 4321 create and rename files in it, so a plain replace would
  // succeed and hand the file to the wrong owner.
  ASSERT_EQ(::chown(folder.c_str(), 4321, 4321), 0);
  const Path file = folder / "config";
  testing::write_file(file, "theirs\n");
  ASSERT_EQ(::chown(file.c_str(), 4323, 4323), 0);
  // Writable by everyone, so the refusal can only come from the ownership and not from missing
  // write permission.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Dropping root cannot be undone in this process, so a child does it while the parent stays root
  // to inspect the result.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Reaches the parent unchanged if the drop of privileges fails, and so shows up in the
    // comparison below.
    std::string out = "setuid failed";
    // The order matters: groups and group ID must change while the process is still root, as after
    // setuid it may no longer change them.
    if (::setgroups(0, nullptr) == 0 && ::setgid(4321) == 0 && ::setuid(4321) == 0) {
      const Status check = platform::check_file_writable(file);
      const Status write = platform::write_file_atomic(file, "mine\n");
      out = (check ? std::string("fine") : check.error()) + "\n" + (write ? std::string("fine") : write.error());
    }
    (void)!::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  // The read returns 0 only when no write end is open, which is why the parent closed its own copy
  // first.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string owner = file.string() + " belongs to user 4323, group 4323";
  EXPECT_EQ(out, owner + "\n" + owner +
                     "; it was left unchanged, as a rewrite could not keep its owner: Operation not permitted "
                     "(os error 1)");
  EXPECT_EQ(testing::read_file(file), "theirs\n");
  EXPECT_EQ(stat_of(file).st_uid, 4323u);
  // One entry means `config` alone: the refused write left no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(FileStates, TheWriteCheckNamesWhatIsWrong) {
  testing::TempDir dir;
  testing::write_file(dir / "plain", "x");
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_directories(dir / "ro");
  testing::write_file(dir / "ro" / "config", "x");
  std::filesystem::create_symlink(dir / "ro" / "config", dir / "link");
  std::filesystem::create_symlink(dir / "missing" / "deeper" / "config", dir / "dangling");
  const std::string plain = (dir / "plain").string();
  struct Case {
    Path file;
    std::string error;
  };
  // Missing folders on a plain path are fine, but a dangling link is refused when its target's
  // folder is missing. A file used as a folder is named itself, however deep the path goes below
  // it.
  const std::vector<Case> cases = {
      {dir / "new", ""},
      {dir / "folder" / "a" / "b" / "new", ""},
      {dir / "dangling", (dir / "missing" / "deeper").string() + ": No such file or directory (os error 2)"},
      {dir / "plain" / "config", plain + " is not a folder"},
      {dir / "plain" / "a" / "config", plain + " is not a folder"},
      {dir / "folder", (dir / "folder").string() + " is not a regular file"},
      {dir / "link", ""},
  };
  for (const Case& c : cases) {
    const Status s = platform::check_file_writable(c.file);
    EXPECT_EQ(s ? "" : s.error(), c.error) << c.file;
  }
  // Bound only after the table, which expects `link` to be writable while `ro` still is.
  const testing::ReadOnlyBind bind(dir / "ro");
  if (!bind.ok()) GTEST_SKIP() << "needs root and a mount namespace";
  // The error names the folder `ro` in all three cases, so the check follows the link to its
  // target's folder and also covers a file that does not exist yet.
  for (const Path& file : {dir / "link", dir / "ro" / "config", dir / "ro" / "new"}) {
    const Status s = platform::check_file_writable(file);
    EXPECT_EQ(s ? "" : s.error(), (dir / "ro").string() + ": Read-only file system (os error 30)") << file;
  }
}

// Each file the program reads as a FIFO with no writer: the command ends at
// once with the reason, and the FIFO is left as it is.
TEST(FileStates, AFifoInPlaceOfAFileEndsTheCommandAtOnce) {
  const testing::FakeHome home;
  testing::TempDir data;
  const testing::TestApp app{data.path()};
  const Path config = home.path() / ".ssh" / "config";
  std::filesystem::create_directories(config.parent_path());
  ::unsetenv(kMcpTokenVariable);
  struct Case {
    Path fifo;
    std::function<Status()> command;
  };
  const Case cases[] = {
      {config, [] { return upsert_host_entry("box", "127.0.0.1", 20001, "ubuntu", "/k/key"); }},
      {config, [] { return remove_host_entry("box"); }},
      {state_file_path(app), [&] { return status_of(load_app_state(app)); }},
      {mcp_token_file(app), [&] { return status_of(mcp_access_token(app)); }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0) << c.fifo;
    const Status s = c.command();
    EXPECT_THAT(s ? "" : s.error(), HasSubstr(c.fifo.string() + " is not a regular file")) << c.fifo;
    // An atomic rewrite would have renamed a regular file over the FIFO; this shows that none did.
    EXPECT_TRUE(std::filesystem::is_fifo(c.fifo));
    // The first two cases share one path, and mkfifo fails on a path that exists.
    std::filesystem::remove(c.fifo);
  }
}

// Run as root with a user's HOME: the user's SSH configuration stays the
// user's after the program wrote its block.
TEST(FileStates, TheUsersSshConfigurationStaysTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const testing::FakeHome home;
  const Path config = home.path() / ".ssh" / "config";
  std::filesystem::create_directories(config.parent_path());
  testing::write_file(config, "Host mine\n  HostName example.org\n");
  ASSERT_EQ(::chown(config.c_str(), 4321, 4321), 0);
  ASSERT_EQ(::chmod(config.c_str(), 0644), 0);
  ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", 20001, "ubuntu", "/k/key"));
  // Proves that the block was written, since an untouched file would pass the owner and mode
  // checks too.
  EXPECT_THAT(testing::read_file(config), HasSubstr("Host box\n"));
  const struct stat st = stat_of(config);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4321u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The state file names the sandboxes, the key and the shared folders: the
// owner's only, whatever the umask or the modes an older version left.
TEST(FileStates, TheStateFileIsTheOwnersOnly) {
  testing::TempDir dir;
  const Path data = dir / "data" / "us.brenmoor.dorvex";
  const testing::TestApp app{data};
  // With no mask the system narrows nothing, so 0700 and 0600 must come from the program. The mask
  // belongs to the whole process, hence the restore at the end.
  const mode_t old_mask = ::umask(0);
  // The first round creates folder and file; the second loosens both to 0755 and 0644 and expects
  // the save to tighten them again.
  for (const bool older : {false, true}) {
    if (older) {
      ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
      ASSERT_EQ(::chmod((data / "state.json").c_str(), 0644), 0);
    }
    // Unlike the SSH configuration, whose own mode is kept, an existing state file does not keep a
    // wider mode.
    ASSERT_TRUE(save_app_state(app, AppState{}));
    EXPECT_EQ(stat_of(data / "state.json").st_mode & 07777, 0600u) << older;
    EXPECT_EQ(stat_of(data).st_mode & 07777, 0700u) << older;
  }
  ::umask(old_mask);
}

}  // namespace
}  // namespace dorvex
