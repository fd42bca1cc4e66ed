#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace dorvex {

// A semantic version (major.minor.patch, optional pre-release and build
// parts). Ordering: the numbers, then the pre-release part (a pre-release
// sorts before its release), then the build part (none sorts first), so a
// feed's "0.1.38+hotfix.1" is newer than 0.1.38.
struct Semver {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;
  std::string build;

  std::string to_string() const;
  friend std::strong_ordering operator<=>(const Semver& a, const Semver& b);
  friend bool operator==(const Semver& a, const Semver& b) { return (a <=> b) == 0; }
};

Result<Semver> parse_semver(std::string_view text);

}  // namespace dorvex
