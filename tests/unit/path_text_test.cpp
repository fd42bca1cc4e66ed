#include "platform/path_text.h"

#include <gtest/gtest.h>

namespace dorvex {
namespace {

// Vietnamese letters, a letter outside the Basic Multilingual Plane, and
// bytes that are not UTF-8 at all (Linux file names may hold them).
TEST(PathText, TextComesBackAsItWent) {
  for (const std::string s : {"Nguy\xe1\xbb\x85n V\xc4\x83n A", "D\xe1\xbb\xb1 \xc3\xa1n/web \xf0\x9d\x94\xb8",
                              "\xf0\x9f\x98\x80", "plain", ""}) {
    EXPECT_EQ(platform::path_to_utf8(platform::path_from_utf8(s)), s) << s;
  }
  const auto p = platform::path_from_utf8("base") / platform::path_from_utf8("D\xe1\xbb\xb1 \xc3\xa1n \xf0\x9f\x98\x80");
  EXPECT_EQ(platform::path_to_utf8(p.filename()), "D\xe1\xbb\xb1 \xc3\xa1n \xf0\x9f\x98\x80");
  EXPECT_EQ(p.parent_path(), platform::path_from_utf8("base"));
}

#ifndef _WIN32
TEST(PathText, OnLinuxTheBytesAreTheFileName) {
  const std::string raw = "caf\xe9";
  EXPECT_EQ(platform::path_from_utf8(raw).native(), raw);
  EXPECT_EQ(platform::path_to_utf8(std::filesystem::path(raw)), raw);
}
#else
TEST(PathText, OnWindowsThePathHoldsUtf16) {
  EXPECT_EQ(platform::path_from_utf8("D\xe1\xbb\xb1 \xf0\x9d\x94\xb8").native(), L"D\u1ef1 \U0001D538");
  EXPECT_EQ(platform::path_to_utf8(std::filesystem::path(L"\u0110\u00e0 N\u1eb5ng")), "\xc4\x90\xc3\xa0 N\xe1\xba\xb5ng");
}
#endif

}  // namespace
}  // namespace dorvex
