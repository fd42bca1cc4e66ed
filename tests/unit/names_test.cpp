#include "docker/names.h"

#include <gtest/gtest.h>

namespace dorvex {
namespace {

TEST(SandboxName, FollowsTheNameRule) {
  struct Case { std::string name; bool valid; };
  for (const Case& c : {
           Case{"a", true}, Case{std::string(63, 'x'), true}, Case{"Box_1.dev-2", true}, Case{"9lives", true},
           Case{"", false}, Case{std::string(64, 'x'), false}, Case{"dev box", false}, Case{"d\xC3\xA9v", false},
           Case{"a/b", false}, Case{"a:b", false}, Case{"a+b", false},
           // The first character may not be one the engines would read as an option or refuse.
           Case{"-all", false}, Case{"--all", false}, Case{".hidden", false}, Case{"_x", false},
       }) {
    EXPECT_EQ(is_valid_sandbox_name(c.name), c.valid) << c.name;
  }
}

// A recreation's backup is known by its name alone, to every instance of
// the program: no sandbox can be given a name of that form.
TEST(SandboxName, TheBackupsFormIsNoSandboxName) {
  struct Case { std::string name; std::string sandbox; };  // "" : not a backup's name
  for (const Case& c : {
           Case{"box-preheal-1765000000", "box"}, Case{"box-preheal-0", "box"},
           Case{"a.b-preheal-1-preheal-2", "a.b-preheal-1"}, Case{std::string(63, 'x') + "-preheal-9", std::string(63, 'x')},
           Case{"box-preheal-", ""}, Case{"box-preheal-1a", ""}, Case{"-preheal-1", ""}, Case{"box-preheal", ""},
           Case{"box-preheal-" + std::string(21, '1'), ""}, Case{"box-PREHEAL-1", ""}, Case{"b x-preheal-1", ""},
       }) {
    const auto parsed = parse_backup_name(c.name);
    EXPECT_EQ(parsed ? parsed->sandbox : "", c.sandbox) << c.name;
    if (parsed && c.name.size() <= 63) {
      EXPECT_FALSE(is_valid_sandbox_name(c.name)) << c.name;
    }
  }
  EXPECT_TRUE(is_valid_sandbox_name("box-preheal"));
  EXPECT_TRUE(is_valid_sandbox_name("preheal-1"));
  EXPECT_TRUE(is_later_backup(*parse_backup_name("b-preheal-10"), *parse_backup_name("b-preheal-9")));
  EXPECT_FALSE(is_later_backup(*parse_backup_name("b-preheal-009"), *parse_backup_name("b-preheal-10")));
  EXPECT_FALSE(is_later_backup(*parse_backup_name("b-preheal-7"), *parse_backup_name("b-preheal-7")));
}

TEST(StripNumericSuffix, RemovesOneHyphenAndDigits) {
  struct Case { const char* in; const char* out; };
  for (const Case& c : {Case{"box-1-2", "box-1"}, Case{"box-12", "box"}, Case{"box-", "box-"},
                        Case{"box-1a", "box-1a"}, Case{"-5", ""}, Case{"box", "box"}, Case{"", ""}}) {
    EXPECT_EQ(strip_numeric_suffix(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace dorvex
