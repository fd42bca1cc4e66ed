/*
 * Takes the program's own known-hosts file in a fake home through filing, replacing, renaming and
 * forgetting keys, and compares the whole file after the changes. The steps of the first test
 * build on each other, so their order matters. The user's own known_hosts must come out unchanged,
 * and an unreadable file must give an error.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ssh_known_hosts.h"
#include "support/home_dir.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class KnownHostsFile : public ::testing::Test {
 protected:
  fs::path file() const { return home_.path() / ".ssh" / "dorvex_halvik_known_hosts"; }
  testing::FakeHome home_;
};

TEST_F(KnownHostsFile, AnAliasKeepsOnlyTheKeysFiledLast) {
  EXPECT_EQ(known_hosts_path(), file());
  // Nothing to forget and no file: nothing is made.
  ASSERT_TRUE(forget_host_keys("box"));
  EXPECT_FALSE(fs::exists(home_.path() / ".ssh"));

  const std::string users = "[127.0.0.1]:20001 ssh-ed25519 USER\n";
  write_file(home_.path() / ".ssh" / "known_hosts", users);
  ASSERT_TRUE(set_host_keys("other", "ssh-ed25519 OTHR other\n"));
  // Two of these lines survive, without the trailing "root@sandbox". The blank line, the text that
  // is no key, the line with an @revoked marker and the key data containing ";" are all dropped.
  ASSERT_TRUE(set_host_keys("box", "ssh-ed25519 AAAA root@sandbox\nssh-rsa BBBB\n\nnot a key\n@revoked * x\n"
                                   "ssh-ed25519 CC;touch\n"));
  EXPECT_EQ(read_file(file()), "other.dorvex-halvik ssh-ed25519 OTHR\n"
                               "box.dorvex-halvik ssh-ed25519 AAAA\n"
                               "box.dorvex-halvik ssh-rsa BBBB\n");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A sandbox made again under the name: its new keys replace the old.
  ASSERT_TRUE(set_host_keys("box", "ssh-ed25519 NEWK\n"));
  EXPECT_EQ(read_file(file()), "other.dorvex-halvik ssh-ed25519 OTHR\nbox.dorvex-halvik ssh-ed25519 NEWK\n");
  ASSERT_TRUE(move_host_keys("box", "web"));
  EXPECT_EQ(read_file(file()), "other.dorvex-halvik ssh-ed25519 OTHR\nweb.dorvex-halvik ssh-ed25519 NEWK\n");
  ASSERT_TRUE(forget_host_keys("web"));
  EXPECT_EQ(read_file(file()), "other.dorvex-halvik ssh-ed25519 OTHR\n");
  EXPECT_EQ(read_file(home_.path() / ".ssh" / "known_hosts"), users);
}

TEST_F(KnownHostsFile, AFileThatCannotBeReadIsReported) {
  // A directory in the file's place makes reading fail even for root, whom permission bits would
  // not stop.
  fs::create_directories(file());
  EXPECT_EQ(set_host_keys("box", "ssh-ed25519 AAAA\n").error(), "Is a directory (os error 21)");
  EXPECT_FALSE(forget_host_keys("box"));
}

}  // namespace
}  // namespace dorvex
