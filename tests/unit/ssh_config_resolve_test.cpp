// The program's Host blocks in users' SSH configurations of many layouts,
// judged by what the real OpenSSH client resolves (`ssh -G`), not by the
// text written: the alias leads to the sandbox whatever the user's file
// sets, every other host resolves as before, and taking the blocks out
// gives the user's bytes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh_config.h"
#include "ssh_known_hosts.h"
#include "support/home_dir.h"
#include "support/ssh_resolve.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

struct LayoutCase {
  const char* what;
  std::string file;  // "{dir}" stands for a folder of the case's own files
  std::string included = {};  // the text of {dir}/included, when there is one
};

// Layouts of real users' files: settings before any section, includes,
// sections that match every host or the sandbox's address, jump hosts,
// blank lines where a writer might lose them, CR LF lines.
const std::vector<LayoutCase>& layouts() {
  static const std::vector<LayoutCase> cases = {
      {"an empty file", ""},
      {"settings before the first Host line",
       "User me\nPort 2222\nIdentityFile ~/.ssh/id_rsa\nIdentitiesOnly no\n\nHost work\n  HostName work.example\n"},
      {"a top-level Include of a file of settings", "Include {dir}/included\nHost x\n  User xu\n",
       "User inc-user\nPort 2200\nHostName elsewhere.example\nHost work\n  User inc-work\n"},
      {"Host * !bastion with a jump host", "Host * !bastion\n  User me\n  ProxyJump bastion\n  IdentityFile ~/.ssh/id_work\n"
                                           "Host bastion\n  HostName b.example\n  User jump\n"},
      {"Match lines that match the sandbox",
       "Match host 127.0.0.1\n  User m\n  Port 1\nMatch originalhost box,two\n  HostName 10.9.9.9\n"
       "Match exec \"true\"\n  IdentityFile ~/.ssh/id_exec\n"},
      {"a global ProxyJump", "ProxyJump jump.example\nHost a\n  User a\n"},
      {"a ProxyCommand for every host", "Host *\n  ProxyCommand ssh -W %h:%p gateway.example\n"},
      {"a blank line before Host *", "Host a\n  User a\n\nHost *\n  User alice\n  Port 2222\n"},
      {"blank lines before Match all", "Host a\n  User a\n\n\nMatch all\n  User all\n  Port 2223\n"},
      {"a file that starts with Host *", "Host *\n  User star\n  ServerAliveInterval 30\n"},
      {"CR LF lines with settings first", "User crlf\r\nPort 2224\r\nHost a\r\n  Port 1\r\n\r\n"},
      {"no line break at the end", "Host a\n  User a"},
      {"canonical host names", "CanonicalizeHostname yes\nCanonicalDomains example.com\nMatch canonical all\n  User canon\n"},
      {"a pattern that matches the alias", "Host bo* t?o\n  User wild\n  HostName wild.example\n  Port 2225\n"},
      {"a comment header, then settings", "# my configuration\n\nUser hdr\n"},
      {"host keys not checked, known hosts elsewhere",
       "UserKnownHostsFile /dev/null\nStrictHostKeyChecking no\nHashKnownHosts yes\nHostKeyAlias shared\n"},
      {"keywords in other spellings", "host=*\n  user lower\nMATCH all\n  port 2226\n"},
      {"indented settings before any section", "  User indented\n\tPort 2227\n"},
      // Habits that would break `ssh alias cmd`, scp, sftp, rsync, git, an
      // IDE's `ssh -T alias bash`, or hand the sandbox the user's agent, or
      // send it a locale it lacks.
      {"a remote command and a forced terminal for every host",
       "Host *\n  RemoteCommand tmux new -A -s main\n  RequestTTY force\n"},
      {"the agent and the display forwarded to every host", "Host *\n  ForwardAgent yes\n  ForwardX11 yes\n"
                                                            "  ForwardX11Trusted yes\n"},
      {"Match all forwards the agent", "Match all\n  ForwardAgent yes\n  RequestTTY yes\n"},
      {"a locale sent and set", "Host *\n  SendEnv LANG LC_*\n  SetEnv LANG=vi_VN.UTF-8 LC_ALL=vi_VN.UTF-8\n"},
      {"the user's block after a block of an earlier version",
       "Host box\n    HostName 127.0.0.1\n    Port 20001\n    User ubuntu\n    IdentityFile /old\n"
       "    IdentitiesOnly yes\n    StrictHostKeyChecking accept-new\n\nHost a\n  User a\n"},
  };
  return cases;
}

// Hosts whose resolution must not change, with and without the blocks.
const char* const kOtherHosts[] = {"other.example", "a", "work", "x", "bastion", "127.0.0.1"};

class ResolvedLayouts : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::SshResolved probe = testing::ssh_resolve(config(), "probe");
    if (!probe.ran) GTEST_SKIP() << "no OpenSSH client without a network here: " << probe.error;
  }
  fs::path config() const { return home_.path() / ".ssh" / "config"; }
  std::string key() const { return (home_.path() / "dorvex_halvik").string(); }

  // The sandbox's values, whatever the user's file says around them.
  void expect_sandbox(const std::string& alias, const std::string& port, const std::string& what) {
    const testing::SshResolved r = testing::ssh_resolve(config(), alias);
    ASSERT_TRUE(r.ok) << what << ": " << r.error << "\n" << read_file(config());
    EXPECT_EQ(r.only("hostname"), "127.0.0.1") << what;
    EXPECT_EQ(r.only("port"), port) << what;
    EXPECT_EQ(r.only("user"), "ubuntu") << what;
    EXPECT_EQ(r.first("identityfile"), key()) << what;
    EXPECT_EQ(r.only("identitiesonly"), "yes") << what;
    EXPECT_EQ(r.settings.count("proxyjump"), 0u) << what << ": " << r.first("proxyjump");
    EXPECT_EQ(r.settings.count("proxycommand"), 0u) << what << ": " << r.first("proxycommand");
    EXPECT_EQ(r.only("hostkeyalias"), host_key_alias(alias)) << what;
    EXPECT_EQ(r.only("userknownhostsfile"), known_hosts_path().string()) << what;
    EXPECT_EQ(r.only("stricthostkeychecking"), "accept-new") << what;
    EXPECT_EQ(r.only("hashknownhosts"), "no") << what;
    EXPECT_EQ(r.settings.count("remotecommand"), 0u) << what << ": " << r.first("remotecommand");
    EXPECT_EQ(r.only("requesttty"), "auto") << what;
    EXPECT_EQ(r.only("forwardagent"), "no") << what;
    EXPECT_EQ(r.only("forwardx11"), "no") << what;
    // Sent after SendEnv's variables, so the server keeps these.
    const auto setenv = r.settings.equal_range("setenv");
    std::vector<std::string> set;
    for (auto it = setenv.first; it != setenv.second; ++it) set.push_back(it->second);
    EXPECT_EQ(set, (std::vector<std::string>{"LANG=C.UTF-8", "LC_ALL=C.UTF-8"})) << what;
    // The user can still forward the agent or the display for one login.
    const testing::SshResolved forwarded = testing::ssh_resolve(config(), alias, {"-A", "-X"});
    EXPECT_EQ(forwarded.only("forwardagent"), "yes") << what;
    EXPECT_EQ(forwarded.only("forwardx11"), "yes") << what;
  }

  testing::FakeHome home_;
  testing::TempDir files_{"ssh-layout"};
};

TEST_F(ResolvedLayouts, TheAliasLeadsToTheSandboxAndEveryOtherHostResolvesAsBefore) {
  for (const LayoutCase& c : layouts()) {
    std::string file = c.file;
    if (const size_t at = file.find("{dir}"); at != std::string::npos) file.replace(at, 5, files_.path().string());
    if (!c.included.empty()) write_file(files_.path() / "included", c.included);
    write_file(config(), file);
    const testing::SshResolved probe = testing::ssh_resolve(config(), "other.example");
    ASSERT_TRUE(probe.ok) << c.what << ": ssh refuses the user's own file: " << probe.error;
    std::vector<testing::SshResolved> before;
    for (const char* host : kOtherHosts) before.push_back(testing::ssh_resolve(config(), host));

    ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", 20123, "ubuntu", key())) << c.what;
    ASSERT_TRUE(upsert_host_entry("two", "127.0.0.1", 20124, "ubuntu", key())) << c.what;
    const std::string written = read_file(config());
    expect_sandbox("box", "20123", c.what);
    expect_sandbox("two", "20124", c.what);
    for (size_t i = 0; i < std::size(kOtherHosts); ++i) {
      EXPECT_EQ(testing::ssh_resolve(config(), kOtherHosts[i]).settings, before[i].settings)
          << c.what << ": " << kOtherHosts[i] << " resolves otherwise\n" << written;
    }

    // Written again as they stand: nothing changes; taken out: the user's
    // bytes come back (an earlier version's block goes with them).
    ASSERT_TRUE(upsert_host_entry("two", "127.0.0.1", 20124, "ubuntu", key())) << c.what;
    EXPECT_EQ(read_file(config()), written) << c.what;
    ASSERT_TRUE(remove_host_entry("box")) << c.what;
    expect_sandbox("two", "20124", c.what);
    ASSERT_TRUE(remove_host_entry("two")) << c.what;
    const std::string earlier = "Host box\n    HostName 127.0.0.1\n    Port 20001\n    User ubuntu\n    IdentityFile "
                                "/old\n    IdentitiesOnly yes\n    StrictHostKeyChecking accept-new\n\n";
    const bool had_earlier = file.rfind(earlier, 0) == 0;
    EXPECT_EQ(read_file(config()), had_earlier ? file.substr(earlier.size()) : file) << c.what;
  }
}

// Names that the user's configuration gives something of the user's only
// the client can see (included files, Match sections) are refused as the
// user's Host lines are, for a new sandbox and a rename alike; habits that
// reach every name, or leave the name out, are not. A Match exec that never
// ends costs the check its answer, not the command.
TEST_F(ResolvedLayouts, NamesTheUsersConfigurationResolvesAreTheUsers) {
  const std::string refused =
      "Tên \"box\" đã được dùng cho một Host của riêng bạn trong " + config().string() + ". Vui lòng chọn tên khác.";
  struct Case {
    const char* what;
    std::string file;  // "{dir}" stands for a folder of the case's own files
    std::string included;
    bool users;
  };
  const Case cases[] = {
      {"a Host line in an included file", "Include {dir}/*.conf\n", "Host box\n  HostName 10.1.2.3\n", true},
      {"a Match originalhost", "Match originalhost box\n  User admin\n", "", true},
      {"a Match host through an included file", "Include {dir}/*.conf\n", "Match host box,other\n  Port 2200\n", true},
      {"a pattern that meets the name", "Host bo?\n  ProxyJump jump.example\n", "", true},
      {"settings for every host", "Host *\n  User me\n  ServerAliveInterval 30\n  HostName %h.example\n"
                                  "  ControlPath ~/.ssh/cm-%C\n  IdentityFile ~/.ssh/id_%h\n",
       "", false},
      {"every host but the name", "Host * !box\n  User me\n", "", false},
      {"settings without a Host line", "User me\nServerAliveInterval 30\nIdentityFile ~/.ssh/id_%h\n", "", false},
      {"another host's Match", "Match originalhost other\n  User admin\n", "", false},
      {"a Match exec that never ends", "Match exec \"sleep 60\"\n  User slow\n", "", false},
  };
  for (const Case& c : cases) {
    std::string file = c.file;
    if (const size_t at = file.find("{dir}"); at != std::string::npos) file.replace(at, 5, files_.path().string());
    write_file(files_.path() / "hosts.conf", c.included);
    write_file(config(), file);
    const Status checked = check_host_alias("box");
    EXPECT_EQ(checked ? "" : checked.error(), c.users ? refused : "") << c.what;
    EXPECT_TRUE(check_host_alias("free-name")) << c.what;
  }
}

}  // namespace
}  // namespace dorvex
