/*
 * Checks how the text of an SSH configuration is split into the program's Host blocks and the
 * user's text, and how it is joined again. read_layout knows a block by its mark, by the exact
 * form an earlier version wrote, or by a claim of its alias and key; what it does not take stays
 * in user_text. file_text goes the other way, with the blocks first, then the end lines, then the
 * user's text. Everything works on strings, so no file is touched and no ssh is run.
 */
#include "ssh_config_layout.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace dorvex {
namespace {

using ssh_layout::file_text;
using ssh_layout::read_layout;
using ssh_layout::user_names_alias;

// Sits right below a block's Host line and makes the block the program's, whatever other lines it
// holds.
const std::string kMark = "    # Dorvex Halvik Sandbox: this block is the program's\n";
// Replaces the first occurrence only. `from` has to occur in `s`, since a failed find makes
// replace throw std::out_of_range.
std::string text_with(const std::string& s, const std::string& from, const std::string& to) {
  std::string out = s;
  out.replace(out.find(from), from.size(), to);
  return out;
}

// In an SSH configuration a setting belongs to the section above it, so without this Host * the
// user's leading settings would fall into the last block. The comment line under it tells it from
// a Host * of the user's.
const std::string kEndLines =
    "Host *\n    # Dorvex Halvik Sandbox: the end of its blocks; what follows applies to every host\n";

struct BlocksCase {
  const char* what;
  std::string text;
  std::vector<std::string> aliases;  // the program's blocks found
  std::string user_text;
};

TEST(SshLayout, FindsTheProgramsBlocksAndLeavesTheUsersText) {
  // Carries no mark, so it is known by its settings and their four-space indentation; one foreign
  // line, like ForwardX11 below, makes it the user's.
  const std::string earlier = "Host box\n    HostName 127.0.0.1\n    Port 20001\n    User ubuntu\n"
                              "    IdentityFile /k\n    IdentitiesOnly yes\n    StrictHostKeyChecking accept-new\n";
  const BlocksCase cases[] = {
      {"empty text", "", {}, ""},
      {"the user's text only", "Host box\n  User x\n", {}, "Host box\n  User x\n"},
      {"marked blocks and the end lines", "Host box\n" + kMark + "    Port 1\nHost two\n" + kMark + kEndLines + "User me",
       {"box", "two"}, "User me"},
      {"user lines inside a marked block go with it", "Host box\n" + kMark + "  ForwardAgent yes\n\nHost a\n",
       {"box"}, "Host a\n"},
      {"a block of an earlier version, with the blank line it ended with", "Host a\n" + earlier + "\n\nHost b\n",
       {"box"}, "Host a\nHost b\n"},
      {"an earlier block without its Port line",
       "Host box\n    HostName h\n    User u\n    IdentityFile /k\n    IdentitiesOnly yes\n"
       "    StrictHostKeyChecking accept-new\n",
       {"box"}, ""},
      {"an earlier block the user added to is the user's", earlier + "    ForwardX11 yes\n", {},
       earlier + "    ForwardX11 yes\n"},
      {"another indentation is the user's", "Host box\n  HostName h\n  User u\n  IdentityFile /k\n",
       {}, "Host box\n  HostName h\n  User u\n  IdentityFile /k\n"},
      {"the user's Host * stays", kEndLines + "Host *\n  User star\n", {}, "Host *\n  User star\n"},
      {"CR LF lines", "Host box\r\n" + std::string("    # Dorvex Halvik Sandbox: this block is the program's\r\n") +
                          "Host *\r\n    # Dorvex Halvik Sandbox: the end of its blocks; what follows applies to every host\r\n"
                          "Host a\r\n",
       {"box"}, "Host a\r\n"},
      // The user's sections that ssh starts without the exact "Host " end a block.
      {"a Match section ends a block", "Host box\n" + kMark + "Match user root\n  User y\n", {"box"},
       "Match user root\n  User y\n"},
      {"other spellings of Host end a block", "Host box\n" + kMark + "HOST=b\n  User y\nhost\tc\n", {"box"},
       "HOST=b\n  User y\nhost\tc\n"},
      {"a keyword that only begins with Host does not", "Host box\n" + kMark + "    HostName x\n    HostKeyAlias y\n",
       {"box"}, ""},
  };
  for (const BlocksCase& c : cases) {
    const ssh_layout::Layout layout = read_layout(c.text);
    std::vector<std::string> aliases;
    for (const auto& b : layout.blocks) aliases.push_back(b.alias);
    EXPECT_EQ(aliases, c.aliases) << c.what;
    EXPECT_EQ(layout.user_text, c.user_text) << c.what;
  }
}

// Blocks exactly as each earlier version wrote them (the first ones last in
// the file, then before the user's first section for every host, then first
// and marked), with lines the user added inside and after: a claim of the
// alias with the block's key makes each the program's, its added lines
// found for the block written again.
TEST(SshLayout, AClaimedAliasTakesItsEarlierBlocksWithTheUsersLines) {
  const std::string unmarked = "Host box\n    HostName 127.0.0.1\n    Port 20001\n    User ubuntu\n"
                               "    IdentityFile /k\n    IdentitiesOnly yes\n    StrictHostKeyChecking accept-new\n";
  const std::string marked = "Host box\n" + kMark +
                             "    HostName 127.0.0.1\n    Port 20001\n    User ubuntu\n    IdentityFile /k\n"
                             "    IdentitiesOnly yes\n    ProxyCommand none\n    HostKeyAlias box.dorvex-halvik\n"
                             "    UserKnownHostsFile /kh\n    HashKnownHosts no\n    StrictHostKeyChecking accept-new\n";
  const std::string forward = "    LocalForward 18080 127.0.0.1:8080\n";
  // A claim pairs an alias with a key path, and both must match: Host box with IdentityFile /k is
  // taken for the first claim and left to the user for the other two. The cases only view these
  // arrays through a span, so the arrays must outlive the table.
  const ssh_layout::Claim box_k[] = {{"box", "/k"}};
  const ssh_layout::Claim box_other_key[] = {{"box", "/other"}};
  const ssh_layout::Claim two_k[] = {{"two", "/k"}};
  struct Case {
    const char* what;
    std::string text;
    std::span<const ssh_layout::Claim> claims;
    std::vector<std::string> aliases;
    std::string user_text;
    std::string user_lines;  // of the first block
  };
  // A block reaches to the next section, so unindented lines appended after it still count as its
  // user lines, without the blank lines around them. Of a setting that occurs twice the first is
  // the program's: Port 20001 is dropped, Port 2222 is handed back. A changed value such as User
  // root is not handed back, since that setting is one of the program's own.
  const Case cases[] = {
      {"written last, a line added inside", "User me\n\n" + unmarked + forward + "\n", box_k, {"box"}, "User me\n\n",
       forward},
      {"written last, lines appended after its blank line",
       "User me\n\n" + unmarked + "\n# mine\nServerAliveInterval 30\n\n", box_k, {"box"}, "User me\n\n",
       "# mine\nServerAliveInterval 30\n"},
      {"before the user's Host *, a line added between its own", "Host a\n  User a\n\n" +
           text_with(unmarked, "    Port", "    ForwardX11 yes\n    Port") + "\nHost *\n  User star\n",
       box_k, {"box"}, "Host a\n  User a\n\nHost *\n  User star\n", "    ForwardX11 yes\n"},
      {"an edited value of its own is the program's", text_with(unmarked, "User ubuntu", "User root") + forward,
       box_k, {"box"}, "", forward},
      {"marked, a line added inside", marked + forward + "    ForwardAgent yes\n" + kEndLines + "Host a\n", {},
       {"box"}, "Host a\n", forward + "    ForwardAgent yes\n"},
      {"a second line of one of its settings is the user's", marked + "    Port 2222\n" + kEndLines, {}, {"box"}, "",
       "    Port 2222\n"},
      {"another key: the user's", unmarked + forward, box_other_key, {}, unmarked + forward, ""},
      {"a claim of another alias: the user's", unmarked + forward, two_k, {}, unmarked + forward, ""},
      {"a Host line of more patterns: the user's", "Host box b2\n    IdentityFile /k\n", box_k, {},
       "Host box b2\n    IdentityFile /k\n", ""},
  };
  for (const Case& c : cases) {
    const ssh_layout::Layout layout = read_layout(c.text, c.claims);
    std::vector<std::string> aliases;
    for (const auto& b : layout.blocks) aliases.push_back(b.alias);
    EXPECT_EQ(aliases, c.aliases) << c.what;
    EXPECT_EQ(layout.user_text, c.user_text) << c.what;
    if (!layout.blocks.empty()) {
      EXPECT_EQ(layout.blocks.front().user_lines, c.user_lines) << c.what;
    }
  }
}

TEST(SshLayout, ThePortsOfTheProgramsBlocks) {
  // Three marked blocks: a decimal port, no Port line, and 0x1, which is not read as a port. Host
  // d follows the end lines without a mark, so its port belongs to no block.
  const auto layout = read_layout("Host a\n" + kMark + "    Port 20001\nHost b\n" + kMark + "Host c\n" + kMark +
                                  "    Port 0x1\n" + kEndLines + "Host d\n  Port 20004\n");
  ASSERT_EQ(layout.blocks.size(), 3u);
  EXPECT_EQ(layout.blocks[0].port, 20001);
  EXPECT_EQ(layout.blocks[1].port, std::nullopt);
  EXPECT_EQ(layout.blocks[2].port, std::nullopt);
}

TEST(SshLayout, TheFileIsTheBlocksTheEndLinesAndTheUsersText) {
  // Without blocks the end lines are not written either, so the user's text stands alone.
  EXPECT_EQ(file_text({}, "User me\n"), "User me\n");
  // Host b gets the line break it lacks, or Host * would join its line; the user's last line stays
  // without one.
  EXPECT_EQ(file_text({"Host a\n", "Host b"}, "User me"), "Host a\nHost b\n" + kEndLines + "User me");
  EXPECT_EQ(file_text({"Host a\r\n"}, "User me\r\nPort 1\n"),
            "Host a\r\nHost *\r\n    # Dorvex Halvik Sandbox: the end of its blocks; what follows applies to every "
            "host\r\nUser me\r\nPort 1\n");
  // Read back, the program's lines are all found again.
  const std::string text = file_text({"Host a\n" + kMark}, "Host *\n  User u\n");
  // Of the two Host * lines in the text, the one with the program's comment under it is taken and
  // the user's stays.
  EXPECT_EQ(read_layout(text).user_text, "Host *\n  User u\n");
}

TEST(SshLayout, TheUsersHostLinesThatNameAnAlias) {
  struct Case {
    const char* text;
    bool names_box;
  };
  // The alias has to stand as a whole, literal pattern in the same case. Wildcards that would
  // match it, like bo?, negated patterns and text after # do not count, while the keyword may have
  // any case and be followed by a blank, a tab or =.
  const Case cases[] = {
      {"Host box\n", true},
      {"  Host other box *.lan\n", true},
      {"host=box\n", true},
      {"HOST = box\n", true},
      {"Host\tbox\r\n", true},
      {"Host \"box\"\n", true},
      {"Host a\n  User b\nHost box\n", true},
      {"Host * !box\n", false},
      {"Host bo?\n", false},
      {"Host a # box\n", false},
      {"Host Box\n", false},
      {"Host boxes\n", false},
      {"Match host box\n", false},
      {"  User box\n", false},
      {"Hostname box\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(user_names_alias(c.text, "box"), c.names_box) << c.text;
}

}  // namespace
}  // namespace dorvex
