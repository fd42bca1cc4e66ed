/*
 * Feeds literal byte strings to the text helpers and checks what comes back. Input and expected
 * output are spelt as raw bytes wherever they are not plain ASCII, so a result does not hang on
 * how the source is encoded. The tests share no state.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace dorvex::text {
namespace {

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  EXPECT_EQ(decode_utf8_lossy("abc"), "abc");
  // The literal is split because a hex escape takes in any hex digit after it and would swallow
  // the b.
  EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A cut-off three-byte sequence is one replacement, not two.
  EXPECT_EQ(decode_utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(decode_utf8_lossy("\xE2\x82\xAC"), "\xE2\x82\xAC");
  // Surrogates encoded in UTF-8 are not valid.
  EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // An overlong form of NUL: two bytes where one would do.
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_TRUE(is_valid_utf8("Vi\xE1\xBB\x87t"));
}

TEST(Trim, RemovesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  a b \n"), "a b");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trim(" \t\r\n"), "");
  EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");
}

TEST(Lines, DropsLineEndsAndAnEmptyLastPiece) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(lines("a\r\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(lines("a\n\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(lines(""), V{});
  EXPECT_EQ(lines("a\rb\n"), (V{"a\rb"}));
}

TEST(ParseU16, AcceptsPlusAndDigitsOnly) {
  struct Case { const char* in; bool ok; std::uint16_t value; };
  for (const Case& c : {Case{"2222", true, 2222}, Case{"+2222", true, 2222}, Case{"65535", true, 65535},
                        Case{"65536", false, 0}, Case{"70000", false, 0}, Case{"+", false, 0},
                        Case{"-1", false, 0}, Case{"", false, 0}, Case{"22a", false, 0},
                        Case{" 22", false, 0}}) {
    std::uint16_t v = 0;
    EXPECT_EQ(parse_u16(c.in, v), c.ok) << c.in;
    // v is compared only on success, so nothing is fixed about it after a refusal.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.in;
    }
  }
}

}  // namespace
}  // namespace dorvex::text
