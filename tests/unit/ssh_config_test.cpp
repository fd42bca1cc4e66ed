#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "ssh_config.h"
#include "support/home_dir.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

const std::string kBoxBlock =
    "Host box\n"
    "    HostName 127.0.0.1\n"
    "    Port 20123\n"
    "    User ubuntu\n"
    "    IdentityFile C:/Users/u/dorvex_halvik\n"
    "    IdentitiesOnly yes\n"
    "    StrictHostKeyChecking accept-new\n";

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class SshConfigFile : public ::testing::Test {
 protected:
  fs::path config() const { return home_.path() / ".ssh" / "config"; }
  Status upsert_box() { return upsert_host_entry("box", "127.0.0.1", 20123, "ubuntu", "C:\\Users\\u\\dorvex_halvik"); }

  testing::FakeHome home_;
};

TEST_F(SshConfigFile, PathFollowsHomeAtCallTime) {
  EXPECT_EQ(ssh_config_path(), config());
  testing::FakeHome other;
  EXPECT_EQ(ssh_config_path(), other.path() / ".ssh" / "config");
}

TEST_F(SshConfigFile, MissingFileGetsOneBlockAndPrivateModes) {
  ASSERT_TRUE(upsert_box().ok());
  EXPECT_EQ(read_file(config()), "\n" + kBoxBlock + "\n");
  EXPECT_EQ(mode_of(config().parent_path()), 0700u);
  EXPECT_EQ(mode_of(config()), 0600u);
}

TEST_F(SshConfigFile, NoPortNoPortLine) {
  ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", std::nullopt, "ubuntu", "/k").ok());
  EXPECT_EQ(read_file(config()),
            "\nHost box\n    HostName 127.0.0.1\n    User ubuntu\n    IdentityFile /k\n"
            "    IdentitiesOnly yes\n    StrictHostKeyChecking accept-new\n\n");
}

TEST_F(SshConfigFile, RepeatedUpsertKeepsOneBlockAndSecondAliasFollowsDirectly) {
  ASSERT_TRUE(upsert_box().ok());
  ASSERT_TRUE(upsert_box().ok());
  EXPECT_EQ(read_file(config()), "\n" + kBoxBlock + "\n");
  ASSERT_TRUE(upsert_host_entry("two", "127.0.0.2", std::nullopt, "u2", "/k2").ok());
  EXPECT_EQ(read_file(config()), "\n" + kBoxBlock +
                                     "Host two\n    HostName 127.0.0.2\n    User u2\n    IdentityFile /k2\n"
                                     "    IdentitiesOnly yes\n    StrictHostKeyChecking accept-new\n\n");
}

TEST_F(SshConfigFile, BlockInTheMiddleMovesToTheEndAndUserLinesStay) {
  const std::string before = "# my hosts \t\nHost a\n\tUser  a   # trailing\n";
  const std::string after = "Host b\n  HostName b.example\n\n\n";
  write_file(config(), before + "Host box\n  HostName old\n  ForwardX11 yes\n" + after);
  ASSERT_TRUE(upsert_box().ok());
  EXPECT_EQ(read_file(config()), before + "Host b\n  HostName b.example\n" + kBoxBlock + "\n");
}

// What ssh itself makes of the alias: `ssh -G` prints the settings it
// would use, the first value of each winning.
std::map<std::string, std::string> ssh_resolves(const fs::path& config, const std::string& alias) {
  BlockingCommand ssh;
  ssh.program = "ssh";
  ssh.args = {"-G", "-F", config.string(), alias};
  const RunResult r = run_blocking(ssh, {});
  EXPECT_TRUE(r && r.output().success()) << (r ? r.output().err : r.error().message);
  std::map<std::string, std::string> settings;
  if (!r) return settings;
  std::istringstream lines(r.output().out);
  for (std::string line; std::getline(lines, line);) {
    const size_t blank = line.find(' ');
    if (blank != std::string::npos) settings.emplace(line.substr(0, blank), line.substr(blank + 1));
  }
  return settings;
}

TEST_F(SshConfigFile, TheBlockGoesBeforeTheFirstSectionForEveryHost) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const std::string catch_all = "Host *\n  User alice\n  Port 2222\n";
  const Case cases[] = {
      {"Host * at the end", "Host a\n  User a\n\n" + catch_all, "Host a\n  User a\n" + kBoxBlock + "\n" + catch_all},
      {"CR LF lines, blanks at the end", "Host a\r\n  User a\r\n\r\n" + std::string("Host *\r\n  User alice\r\n  Port 2222\r\n \r\n\t\n"),
       "Host a\n  User a\n" + kBoxBlock + "\n" + catch_all},
      {"an old block after the catch-all moves before it", catch_all + "\n" + kBoxBlock,
       "\n" + kBoxBlock + "\n" + catch_all},
      {"Match all, any case", "host a\nmatch ALL\n  User alice\n  Port 2222\n",
       "host a\n" + kBoxBlock + "\nmatch ALL\n  User alice\n  Port 2222\n"},
      {"a star among other patterns", "Host a *\n  User alice\n  Port 2222\n",
       "\n" + kBoxBlock + "\nHost a *\n  User alice\n  Port 2222\n"},
      {"not every host: last", "Host * !box\n  User alice\nMatch host a\n  User bob\nHost *.example\n  User c\n",
       "Host * !box\n  User alice\nMatch host a\n  User bob\nHost *.example\n  User c\n" + kBoxBlock + "\n"},
  };
  for (const Case& c : cases) {
    write_file(config(), c.before);
    ASSERT_TRUE(upsert_box().ok()) << c.what;
    EXPECT_EQ(read_file(config()), c.after) << c.what;
    const auto settings = ssh_resolves(config(), "box");
    EXPECT_EQ(settings.at("user"), "ubuntu") << c.what;
    EXPECT_EQ(settings.at("port"), "20123") << c.what;
    EXPECT_EQ(settings.at("hostname"), "127.0.0.1") << c.what;
  }
}

TEST_F(SshConfigFile, RemoveRewritesWithLfAndOneFinalLineBreak) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"only the system's block", "\n" + kBoxBlock + "\n", "\n"},
      {"alias absent, CR LF file", "Host a\r\n  User a\r\n\r\n", "Host a\n  User a\n"},
      {"block between the user's", "Host a\n" + kBoxBlock + "Host b\n  User b\n", "Host a\nHost b\n  User b\n"},
  };
  for (const Case& c : cases) {
    write_file(config(), c.before);
    ASSERT_TRUE(remove_host_entry("box").ok()) << c.what;
    EXPECT_EQ(read_file(config()), c.after) << c.what;
  }
}

TEST_F(SshConfigFile, RemoveWithoutFileDoesNothing) {
  ASSERT_TRUE(remove_host_entry("box").ok());
  EXPECT_FALSE(fs::exists(config().parent_path()));
}

TEST_F(SshConfigFile, ExistingModesAreKept) {
  fs::create_directories(config().parent_path());
  fs::permissions(config().parent_path(), fs::perms(0755));
  write_file(config(), "Host a\n");
  fs::permissions(config(), fs::perms(0644));
  ASSERT_TRUE(upsert_box().ok());
  EXPECT_EQ(mode_of(config().parent_path()), 0755u);
  EXPECT_EQ(mode_of(config()), 0644u);
}

TEST_F(SshConfigFile, SymbolicLinkIsWrittenThrough) {
  const fs::path target = home_.path() / "dotfiles" / "ssh_config";
  write_file(target, "Host a\n");
  fs::create_directories(config().parent_path());
  fs::create_symlink("../dotfiles/ssh_config", config());
  ASSERT_TRUE(upsert_box().ok());
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_EQ(read_file(target), "Host a\n" + kBoxBlock + "\n");
  ASSERT_TRUE(remove_host_entry("box").ok());
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_EQ(read_file(target), "Host a\n");
}

TEST_F(SshConfigFile, UnreadableOrNonUtf8FileIsReportedAndLeftAlone) {
  // A folder in the file's place cannot be read, whoever runs the test.
  fs::create_directories(config());
  Status up = upsert_box();
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error(), "Is a directory (os error 21)");
  Status rm = remove_host_entry("box");
  ASSERT_FALSE(rm.ok());
  EXPECT_EQ(rm.error(), up.error());
  fs::remove(config());

  const std::string latin1 = "Host caf\xE9\n  User x\n";
  write_file(config(), latin1);
  for (Status s : {upsert_box(), remove_host_entry("box")}) {
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("is not UTF-8"), std::string::npos) << s.error();
  }
  EXPECT_EQ(read_file(config()), latin1);
}

TEST_F(SshConfigFile, FolderThatCannotBeMadeIsReported) {
  write_file(home_.path() / ".ssh", "not a folder");
  Status s = upsert_box();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "File exists (os error 17)");
}

TEST_F(SshConfigFile, ConcurrentUpsertsLoseNoBlock) {
  write_file(config(), "Host mine\n  User me\n");
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  std::vector<Status> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const std::string alias = "box" + std::to_string(t);
      for (int r = 0; r < kRounds; ++r) {
        Status s = upsert_host_entry(alias, "127.0.0.1", static_cast<std::uint16_t>(20000 + t), "ubuntu", "/k");
        if (!s) failures[t] = s;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const Status& s : failures) EXPECT_TRUE(s.ok()) << s.error();
  const std::string text = read_file(config());
  EXPECT_EQ(text.rfind("Host mine\n  User me\n", 0), 0u) << text;
  for (int t = 0; t < kThreads; ++t) {
    const std::string line = "\nHost box" + std::to_string(t) + "\n";
    const size_t first = text.find(line);
    EXPECT_NE(first, std::string::npos) << line;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace dorvex
