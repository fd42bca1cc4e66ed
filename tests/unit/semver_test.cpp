/*
 * Checks the version parser by round trip and rejection, and the ordering by ascending lists in
 * which each entry must be strictly less than the next.
 */
#include "installer/semver.h"

#include <gtest/gtest.h>

namespace dorvex {
namespace {

TEST(Semver, ParsesValidVersionsOnly) {
  for (const char* ok : {"0.1.38", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0+20130313144700",
                         "1.0.0-beta+exp.sha.5114f85", "10.20.30"}) {
    auto v = parse_semver(ok);
    ASSERT_TRUE(v) << ok;
    // The text must come back unchanged, so a parse that loses the pre-release or build part fails
    // here.
    EXPECT_EQ(v->to_string(), ok);
  }
  // The last entry has 2^64 as its major number, one more than 64 bits hold: it must be refused,
  // not wrapped to 0.
  for (const char* bad : {"", "0.1", "0.1.38.1", "01.1.1", "1.02.0", "1.0.0-", "1.0.0-01", "1.0.0+", "v1.0.0",
                          "1.0.0-a..b", " 1.0.0", "1.0.x", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(Semver, OrdersAsTheRulesSay) {
  // Numeric identifiers go by value: "beta.2" stands before "beta.11", which a text comparison
  // would turn round.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(*parse_semver(ascending[i]), *parse_semver(ascending[i + 1]))
        << ascending[i] << " < " << ascending[i + 1];
  }
}

// The build part orders last: none first, then identifier by identifier
// (numbers by value and before words, words by their bytes, more after fewer).
TEST(Semver, OrdersTheBuildPartLast) {
  const char* ascending[] = {"1.0.0-rc.1+z", "1.0.0", "1.0.0+2", "1.0.0+11", "1.0.0+a", "1.0.0+a.1", "1.0.0+b",
                             "1.0.0+hotfix.1", "1.0.0+hotfix.2", "1.0.1"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(*parse_semver(ascending[i]), *parse_semver(ascending[i + 1]))
        << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_EQ(*parse_semver("1.0.0+build.5"), *parse_semver("1.0.0+build.5"));
}

}  // namespace
}  // namespace dorvex
