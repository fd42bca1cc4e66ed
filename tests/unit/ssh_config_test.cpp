#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "ssh_config.h"
#include "support/home_dir.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The program's block of "box" as upsert_box() writes it, and the program's
// "Host *" line after its blocks.
std::string box_block(const fs::path& home, const std::string& port_line = "    Port 20123\n",
                      const std::string& key = "C:/Users/u/dorvex_halvik") {
  return "Host box\n"
         "    # Dorvex Halvik Sandbox: this block is the program's\n"
         "    HostName 127.0.0.1\n" +
         port_line +
         "    User ubuntu\n"
         "    IdentityFile " + key + "\n"
         "    HostKeyAlias box.dorvex-halvik\n"
         "    UserKnownHostsFile " +
         (home / ".ssh" / "dorvex_halvik_known_hosts").string() +
         "\n"
         "    IdentitiesOnly yes\n"
         "    ProxyCommand none\n"
         "    HashKnownHosts no\n"
         "    StrictHostKeyChecking accept-new\n"
         "    RemoteCommand none\n"
         "    RequestTTY auto\n"
         "    ForwardAgent no\n"
         "    ForwardX11 no\n"
         "    SetEnv LANG=C.UTF-8 LC_ALL=C.UTF-8\n";
}
const std::string kEnd =
    "Host *\n    # Dorvex Halvik Sandbox: the end of its blocks; what follows applies to every host\n";

// A block of "box" as earlier versions of the program wrote it.
const std::string kEarlierBox =
    "Host box\n    HostName 127.0.0.1\n    Port 20001\n    User ubuntu\n    IdentityFile /k\n"
    "    IdentitiesOnly yes\n    StrictHostKeyChecking accept-new\n\n";

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class SshConfigFile : public ::testing::Test {
 protected:
  fs::path config() const { return home_.path() / ".ssh" / "config"; }
  std::string box(const std::string& port_line = "    Port 20123\n", const std::string& key = "C:/Users/u/dorvex_halvik") const {
    return box_block(home_.path(), port_line, key);
  }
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
  EXPECT_EQ(read_file(config()), box() + kEnd);
  EXPECT_EQ(mode_of(config().parent_path()), 0700u);
  EXPECT_EQ(mode_of(config()), 0600u);
}

TEST_F(SshConfigFile, ABlockThatStandsAsWrittenIsNotWrittenAgain) {
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(config().c_str(), &st), 0);
    return st.st_ino;
  };
  ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", 20123, "ubuntu", "C:/Users/u/dorvex_halvik"));
  const auto first = inode();
  ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", 20123, "ubuntu", "C:/Users/u/dorvex_halvik"));
  EXPECT_EQ(inode(), first);  // each write renames a new file into place
  ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", 20124, "ubuntu", "C:/Users/u/dorvex_halvik"));
  EXPECT_NE(inode(), first);
}

TEST_F(SshConfigFile, NoPortNoPortLine) {
  ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", std::nullopt, "ubuntu", "C:/Users/u/dorvex_halvik").ok());
  EXPECT_EQ(read_file(config()), box("") + kEnd);
}

TEST_F(SshConfigFile, RepeatedUpsertKeepsOneBlockAndASecondAliasFollowsIt) {
  ASSERT_TRUE(upsert_box().ok());
  ASSERT_TRUE(upsert_box().ok());
  EXPECT_EQ(read_file(config()), box() + kEnd);
  ASSERT_TRUE(upsert_host_entry("two", "127.0.0.2", std::nullopt, "u2", "/k2").ok());
  const std::string text = read_file(config());
  EXPECT_EQ(text.rfind(box() + "Host two\n", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - kEnd.size()), kEnd) << text;
  // The first block changed in place: the order stays.
  ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", 20124, "ubuntu", "C:/Users/u/dorvex_halvik").ok());
  EXPECT_EQ(read_file(config()).rfind(box("    Port 20124\n") + "Host two\n", 0), 0u);
}

TEST_F(SshConfigFile, BlocksComeFirstAndTheUsersTextStaysByteForByte) {
  const std::string before = "# my hosts \t\r\nHost a\r\n\tUser  a   # trailing\r\n";
  const std::string after = "Host b\r\n  HostName b.example\r\n\r\n\r\n \t";
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      {"a block of an earlier version in the middle", before + kEarlierBox + after},
      {"the program's block and end line below the user's lines", before + box() + kEnd + after},
      {"no block yet", before + after},
  };
  for (const Case& c : cases) {
    write_file(config(), c.file);
    ASSERT_TRUE(upsert_box().ok()) << c.what;
    // In a file of CR LF lines, the program's lines end so too.
    EXPECT_EQ(read_file(config()), text::replace_all(box() + kEnd, "\n", "\r\n") + before + after) << c.what;
    ASSERT_TRUE(remove_host_entry("box").ok()) << c.what;
    EXPECT_EQ(read_file(config()), before + after) << c.what;
  }
}

// A Host line of the user's that names the alias keeps its block: upsert
// writes nothing for it, remove takes nothing away, and the creation and
// the rename are refused before they make anything.
TEST_F(SshConfigFile, TheUsersOwnBlockOfTheAliasIsNeverReplacedOrRemoved) {
  const std::string refused =
      "Tên \"box\" đã được dùng cho một Host của riêng bạn trong " + config().string() + ". Vui lòng chọn tên khác.";
  struct Case {
    const char* what;
    std::string file;
    bool users;
  };
  const Case cases[] = {
      {"the user's block", "Host box\n  HostName 10.0.0.5\n  User me\n  IdentityFile ~/.ssh/id_work\n", true},
      {"one of several patterns", "Host other box *.lan\n  User me\n", true},
      {"after the program's blocks", "Host two\n    # Dorvex Halvik Sandbox: this block is the program's\n" + kEnd +
                                         "Host box\n  User me\n",
       true},
      {"negated", "Host * !box\n  User me\n", false},
      {"an earlier version's block", kEarlierBox, false},
  };
  for (const Case& c : cases) {
    write_file(config(), c.file);
    const Status checked = check_host_alias("box");
    EXPECT_EQ(checked ? "" : checked.error(), c.users ? refused : "") << c.what;
    const Status entry = check_host_entry("box", "127.0.0.1", "ubuntu", "/k");
    EXPECT_EQ(entry ? "" : entry.error(), c.users ? refused : "") << c.what;
    ASSERT_TRUE(upsert_box()) << c.what;
    if (c.users) {
      EXPECT_EQ(read_file(config()), c.file) << c.what;
    } else {
      EXPECT_EQ(read_file(config()).rfind(box(), 0), 0u) << c.what;
    }
    ASSERT_TRUE(remove_host_entry("box")) << c.what;
    EXPECT_EQ(read_file(config()), c.file == kEarlierBox ? "" : c.file) << c.what;
  }
  // A block of the program's stays the program's, whatever the user added
  // beside it: it is replaced, not left to the user.
  write_file(config(), box() + kEnd + "Host box\n  User me\n");
  ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", 20124, "ubuntu", "C:/Users/u/dorvex_halvik"));
  EXPECT_EQ(read_file(config()), box("    Port 20124\n") + kEnd + "Host box\n  User me\n");
  ASSERT_TRUE(remove_host_entry("box"));
  EXPECT_EQ(read_file(config()), "Host box\n  User me\n");
}

// Files as each earlier version left them, a block of "box" with a line the
// user added inside it or appended after it (the first versions wrote the
// block last): with "box" recorded under the block's key, the block is the
// program's. The next pass writes it in the current form with the user's
// lines, rename and removal take it, and the user's text stays as it was.
TEST_F(SshConfigFile, AnEarlierBlockTheUserAddedToStaysTheProgramsWhenRecorded) {
  const std::string old_block = "Host box\n    HostName 127.0.0.1\n    Port 20001\n    User ubuntu\n"
                                "    IdentityFile /k\n    IdentitiesOnly yes\n    StrictHostKeyChecking accept-new\n";
  const std::string old_marked =
      "Host box\n    # Dorvex Halvik Sandbox: this block is the program's\n    HostName 127.0.0.1\n    Port 20001\n"
      "    User ubuntu\n    IdentityFile /k\n    IdentitiesOnly yes\n    ProxyCommand none\n"
      "    HostKeyAlias box.dorvex-halvik\n    UserKnownHostsFile /kh\n    HashKnownHosts no\n"
      "    StrictHostKeyChecking accept-new\n";
  const std::string added = "    LocalForward 18080 127.0.0.1:8080\n";
  const std::string users = "Host a\n  User a\n";
  struct Case {
    const char* what;
    std::string file;
    std::string user_text;  // what stays of the file besides the block
  };
  const Case cases[] = {
      {"written last, a line added inside", users + old_block + added + "\n", users},
      {"written last, a line appended after it", users + old_block + "\n" + added, users},
      {"before the user's Host *, a line added inside", users + old_block + added + "\nHost *\n  User star\n",
       users + "Host *\n  User star\n"},
      {"first and marked, a line added inside", old_marked + added + kEnd + users, users},
  };
  auto write_box = [](std::uint16_t port) {
    return upsert_host_entry("box", "127.0.0.1", port, "ubuntu", "/k", AliasRecord::Recorded);
  };
  for (const Case& c : cases) {
    const std::string current = box("    Port 20123\n", "/k") + added + kEnd + c.user_text;
    write_file(config(), c.file);
    ASSERT_TRUE(write_box(20123)) << c.what;
    EXPECT_EQ(read_file(config()), current) << c.what;
    ASSERT_TRUE(write_box(20123)) << c.what;
    EXPECT_EQ(read_file(config()), current) << c.what;
    ASSERT_TRUE(remove_host_entry("box", "/k")) << c.what;
    EXPECT_EQ(read_file(config()), c.user_text) << c.what;

    write_file(config(), c.file);
    ASSERT_TRUE(rename_host_entry("box", "new", "127.0.0.1", 20123, "ubuntu", "/k")) << c.what;
    std::string renamed = box("    Port 20123\n", "/k");
    renamed.replace(0, 8, "Host new");
    renamed.replace(renamed.find("box.dorvex-halvik"), 3, "new");
    EXPECT_EQ(read_file(config()), renamed + added + kEnd + c.user_text) << c.what;
    ASSERT_TRUE(remove_host_entry("new", "/k")) << c.what;
    EXPECT_EQ(read_file(config()), c.user_text) << c.what;

    // Without the record, an unmarked block the user added to is the user's.
    write_file(config(), c.file);
    ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", 20123, "ubuntu", "/k")) << c.what;
    if (c.file.rfind(old_marked, 0) == 0) continue;  // the mark makes it the program's
    EXPECT_EQ(read_file(config()), c.file) << c.what;
    ASSERT_TRUE(remove_host_entry("box", "/other")) << c.what;
    EXPECT_EQ(read_file(config()), c.file) << c.what;
  }
}

TEST_F(SshConfigFile, RemoveGivesTheUsersBytesBack) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"only the program's block", "", ""},
      {"alias absent, CR LF file", "Host a\r\n  User a\r\n\r\n", "Host a\r\n  User a\r\n\r\n"},
      {"an earlier version's block between the user's", "Host a\n" + kEarlierBox + "Host b\n  User b",
       "Host a\nHost b\n  User b"},
  };
  for (const Case& c : cases) {
    write_file(config(), c.before.empty() ? box() + kEnd : c.before);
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
  EXPECT_EQ(read_file(target), box() + kEnd + "Host a\n");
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
  const std::string text = "\n" + read_file(config());
  const std::string mine = "Host mine\n  User me\n";
  EXPECT_EQ(text.substr(text.size() - mine.size()), mine) << text;
  for (int t = 0; t < kThreads; ++t) {
    const std::string line = "\nHost box" + std::to_string(t) + "\n";
    const size_t first = text.find(line);
    EXPECT_NE(first, std::string::npos) << line;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace dorvex

namespace dorvex {
namespace {

// Several blocks in one write give the file that one write each gives, from
// files in every state the program meets: none, its own layout, blocks
// standing as they would be written, blocks an earlier version wrote (with
// and without a record, one the user added to), CR LF line breaks, an alias
// of the user's own; and an entry the program refuses stops the list there.
TEST_F(SshConfigFile, SeveralBlocksInOneWriteGiveWhatOneWriteEachGives) {
  const std::string users = "Host a\n  User a\n";
  const std::string earlier_c = "Host c\n    HostName 127.0.0.1\n    Port 20003\n    User ubuntu\n"
                                "    IdentityFile /k\n    IdentitiesOnly yes\n    StrictHostKeyChecking accept-new\n";
  const std::vector<HostEntry> entries = {
      {"box", "127.0.0.1", 20123, "ubuntu", "/k", AliasRecord::Recorded},
      {"b", "127.0.0.1", 20002, "ubuntu", "/k", AliasRecord::Unrecorded},
      {"c", "127.0.0.1", 20003, "ubuntu", "/k", AliasRecord::Recorded},
      {"a", "127.0.0.1", 20004, "ubuntu", "/k", AliasRecord::Recorded},
      {"d", "127.0.0.1", std::nullopt, "ubuntu", "/k", AliasRecord::Unrecorded},
  };
  auto one_each = [&](const std::vector<HostEntry>& list) {
    for (const HostEntry& e : list) {
      if (!upsert_host_entry(e.alias, e.host, e.port, e.user, e.key_path, e.record)) break;
    }
  };
  std::vector<std::pair<const char*, std::optional<std::string>>> files = {
      {"none", std::nullopt},
      {"the user's only", users},
      {"an earlier block, the user's line added", users + earlier_c + "    LocalForward 1 127.0.0.1:1\n"},
      {"CR LF", "Host a\r\n  User a\r\n"},
  };
  // The program's layout, then with one block out of date.
  write_file(config(), users);
  one_each(entries);
  files.push_back({"standing as written", read_file(config())});
  ASSERT_TRUE(upsert_host_entry("c", "127.0.0.1", 20999, "ubuntu", "/k"));
  files.push_back({"one block out of date", read_file(config())});

  for (const std::vector<HostEntry>& list :
       {entries, std::vector<HostEntry>{entries[0], {"bad\"alias", "127.0.0.1", 1, "ubuntu", "/k"}, entries[2]}}) {
    for (const auto& [what, file] : files) {
      fs::remove(config());
      if (file) write_file(config(), *file);
      one_each(list);
      const std::optional<std::string> expected =
          fs::exists(config()) ? std::optional<std::string>(read_file(config())) : std::nullopt;

      fs::remove(config());
      if (file) write_file(config(), *file);
      const Status batch = upsert_host_entries(list);
      EXPECT_EQ(batch.ok(), list.size() == entries.size()) << what;
      const std::optional<std::string> got =
          fs::exists(config()) ? std::optional<std::string>(read_file(config())) : std::nullopt;
      EXPECT_EQ(got, expected) << what << (list.size() == entries.size() ? "" : ", refused entry");
    }
  }
}

}  // namespace
}  // namespace dorvex

namespace dorvex {
namespace {

// The alias check asks the client about a name the user's text never
// mentions, and about the defaults, once per text: a text that includes
// other files or holds a Match is asked every time.
TEST_F(SshConfigFile, TheClientIsAskedAboutTheUnusedNameOncePerText) {
  testing::TempDir bin;
  const fs::path log = bin.path() / "calls";
  write_file(bin.path() / "ssh", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec /usr/bin/ssh \"$@\"\n");
  fs::permissions(bin.path() / "ssh", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  testing::ScopedEnv env("PATH", bin.path().string() + ":" + (path ? path : ""));
  auto asked = [&](const std::string& word) {
    int n = 0;
    const std::string calls = fs::exists(log) ? read_file(log) : std::string();
    for (std::string_view line : text::lines(calls)) {
      n += line.find(word) != std::string_view::npos;
    }
    return n;
  };
  write_file(config(), "Host mine\n  HostName example.org\n");
  ASSERT_TRUE(check_host_alias("one"));
  ASSERT_TRUE(check_host_alias("two"));
  EXPECT_FALSE(check_host_alias("mine"));
  EXPECT_EQ(asked("dorvexhalvikunusedname"), 2);  // the user's text, and the empty one
  write_file(config(), "Host mine\n  HostName example.org\nMatch host nothing\n  User x\n");
  ASSERT_TRUE(check_host_alias("one"));
  ASSERT_TRUE(check_host_alias("two"));
  EXPECT_EQ(asked("dorvexhalvikunusedname"), 4);
}

}  // namespace
}  // namespace dorvex
