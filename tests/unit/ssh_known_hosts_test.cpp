/*
 * Checks, on strings alone, how an alias becomes a known_hosts name and how the lines of one name
 * are removed or renamed while other lines stay byte for byte.
 */
#include "ssh_known_hosts.h"

#include <gtest/gtest.h>

#include <string>

namespace dorvex {
namespace {

TEST(HostKeyAlias, OneNamePerAliasWhateverTheCase) {
  EXPECT_EQ(host_key_alias("box"), "box.dorvex-halvik");
  EXPECT_EQ(host_key_alias("my.box_1-x"), "my.box_1-x.dorvex-halvik");
  // ssh compares known host names without regard to case.
  EXPECT_EQ(host_key_alias("Box"), "+42ox.dorvex-halvik");
  EXPECT_NE(host_key_alias("Box"), host_key_alias("box"));
  // The plus sign is escaped too, so an alias spelled "+42ox" becomes "+2b42ox" and cannot collide
  // with "Box".
  EXPECT_EQ(host_key_alias("a+b*"), "a+2bb+2a.dorvex-halvik");
}

TEST(KnownHostsText, TheLinesOfOneNameGoOrFollowARename) {
  const std::string mine = "box.dorvex-halvik ssh-ed25519 AAAA\n";
  const std::string others =
      "other.dorvex-halvik ssh-rsa BBBB\n"
      "# box.dorvex-halvik, a comment\n"
      "|1|c2FsdA==|aGFzaA== ssh-ed25519 EEEE\n"
      "\n"
      "[127.0.0.1]:20001 ssh-ed25519 FFFF";
  const std::string text = mine + "BOX.dorvex-halvik,x ssh-ed25519 CCCC\r\n" +
                           "@cert-authority box.dorvex-halvik ssh-ed25519 DDDD\n" + others;
  EXPECT_EQ(known_hosts_without(text, "box.dorvex-halvik"), others);
  EXPECT_EQ(known_hosts_without(others, "box.dorvex-halvik"), others);

  // The old line of the target name goes, so "OLD" does not linger beside the moved key, and in
  // "x,box" only the matching name changes.
  EXPECT_EQ(known_hosts_renamed(mine + "web.dorvex-halvik ssh-ed25519 OLD\nx,box.dorvex-halvik ssh-rsa R\n" + others,
                                "box.dorvex-halvik", "web.dorvex-halvik"),
            "web.dorvex-halvik ssh-ed25519 AAAA\nx,web.dorvex-halvik ssh-rsa R\n" + others);
}

}  // namespace
}  // namespace dorvex
