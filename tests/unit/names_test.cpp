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

TEST(StripNumericSuffix, RemovesOneHyphenAndDigits) {
  struct Case { const char* in; const char* out; };
  for (const Case& c : {Case{"box-1-2", "box-1"}, Case{"box-12", "box"}, Case{"box-", "box-"},
                        Case{"box-1a", "box-1a"}, Case{"-5", ""}, Case{"box", "box"}, Case{"", ""}}) {
    EXPECT_EQ(strip_numeric_suffix(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace dorvex
