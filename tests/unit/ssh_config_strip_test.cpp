/*
 * Checks strip_host_block, which takes every block of one alias out of a configuration text and
 * returns the rest. A block runs from its Host line to the next section or the end of the text,
 * and the user's settings inside it go too. The start is matched more strictly than the end: "host
 * box" opens no block of box, yet "HOST=b" closes one.
 */
#include <gtest/gtest.h>

#include "ssh_config.h"

namespace dorvex {
namespace {

// `expected` is the whole text returned, line breaks included: they come out as LF, and a last
// line without one gains it, so "Host other\n  User x" ends in "x\n", while empty text stays
// empty.
struct StripCase {
  const char* what;
  const char* text;
  const char* expected;
};

// All cases strip the alias "box".
const StripCase kStripCases[] = {
    {"empty text", "", ""},
    {"no block of the alias", "Host other\n  User x\n", "Host other\n  User x\n"},
    {"last line without a line break", "Host other\n  User x", "Host other\n  User x\n"},
    {"block in the middle with user settings in it",
     "# mine\nHost a\n  User a\nHost box\n  HostName 1.2.3.4\n  ForwardAgent yes\nHost b\n\tUser b\n",
     "# mine\nHost a\n  User a\nHost b\n\tUser b\n"},
    {"indented Host line", "  Host box\n  User x\nHost b\n", "Host b\n"},
    {"blanks around the alias", "Host  box \n  User x\n", ""},
    {"unicode white space before the keyword", "\xC2\xA0Host box\n  User x\n", ""},
    {"two patterns are another alias", "Host box other\n  User x\n", "Host box other\n  User x\n"},
    {"alias compared with case", "Host Box\n  User x\n", "Host Box\n  User x\n"},
    {"lower-case keyword is no block of box", "host box\n  User x\n", "host box\n  User x\n"},
    {"tab after the keyword is no block of box", "Host\tbox\n  User x\n", "Host\tbox\n  User x\n"},
    {"every block of the alias", "Host box\n  User 1\nHost a\nHost box\n  User 2\n", "Host a\n"},
    {"CR LF becomes LF, a lone CR stays", "Host a\r\n  User a\rb\r\nHost box\r\n  User x\r\n",
     "Host a\n  User a\rb\n"},
    // The user's sections that ssh starts without our exact "Host " survive.
    {"a Match section ends the block", "Host box\n  User x\nMatch user root\n  User y\n",
     "Match user root\n  User y\n"},
    {"another spelling of Host ends the block", "Host box\n  User x\nHOST=b\n  User y\nhost\tc\n",
     "HOST=b\n  User y\nhost\tc\n"},
    {"a keyword that only begins with Host does not", "Host box\n  HostName x\n  HostKeyAlias y\n", ""},
};

TEST(StripHostBlock, RemovesOnlyTheAliasBlocks) {
  for (const StripCase& c : kStripCases) {
    EXPECT_EQ(strip_host_block(c.text, "box"), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace dorvex
