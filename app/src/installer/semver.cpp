/*
 * Parses, prints and orders semantic versions. Parsing cuts the text from the right, build part
 * first, then pre-release, and what remains must be three numbers. Ordering goes the other way,
 * from major down to the build part, and stops at the first difference. Identifiers are kept as
 * text and compared as digit strings, so their numbers may have any length.
 */
#include "installer/semver.h"

#include <algorithm>
#include <charconv>

#include "common/text.h"

namespace dorvex {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part without leading zeros that fits 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  // "0" passes and "01" does not. from_chars reports overflow, so 18446744073709551616, one above
  // the 64-bit maximum, is refused.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && ptr == s.data() + s.size();
}

// With numeric_rule set, "rc.01" is refused; without it, the same text is valid.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  for (std::string_view id : text::split(s, '.')) {
    if (id.empty()) return false;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
    }
    // Pre-release numbers may not have leading zeros; build parts may.
    if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

std::strong_ordering compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The operands are swapped on purpose: for 1.0.0 against 1.0.0-rc.1 this compares 2 with 0, so
  // the release is greater. Two releases compare equal.
  if (a.empty() || b.empty()) return b.size() <=> a.size();  // a release sorts after any pre-release
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = is_digits(a[i]);
    const bool bn = is_digits(b[i]);
    if (an && bn) {
      // Parsing has refused leading zeros, so the longer number is the larger: "10" beats "9" by
      // length, where a plain text comparison would put it first. Equal lengths compare correctly
      // as text.
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
      if (const auto c = a[i] <=> b[i]; c != 0) return c;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (const auto c = a[i] <=> b[i]; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list is greater: alpha comes before
  // alpha.1.
  return a.size() <=> b.size();
}

// Build identifiers: numbers by value (leading zeros allowed, more of them
// after fewer) and before words, words by their bytes, more after fewer.
std::strong_ordering compare_build(std::string_view a, std::string_view b) {
  // The reverse of the pre-release rule: 1.0.0 sorts before 1.0.0+1.
  if (a.empty() || b.empty()) return a.size() <=> b.size();
  const auto as = text::split(a, '.');
  const auto bs = text::split(b, '.');
  for (size_t i = 0; i < as.size() && i < bs.size(); ++i) {
    const std::string_view x = as[i];
    const std::string_view y = bs[i];
    const bool xn = is_digits(x);
    const bool yn = is_digits(y);
    if (xn && yn) {
      // Drops leading zeros so that length can stand for size: "007" becomes "7". For "000" the
      // search finds nothing, and min turns that into the full length, leaving an empty view that
      // sorts below any other value.
      const std::string_view xv = x.substr(std::min(x.find_first_not_of('0'), x.size()));
      const std::string_view yv = y.substr(std::min(y.find_first_not_of('0'), y.size()));
      if (xv.size() != yv.size()) return xv.size() <=> yv.size();
      if (const auto c = xv <=> yv; c != 0) return c;
      // Equal values still differ by their zeros, so "7" sorts before "07" and different texts do
      // not compare equal.
      if (x.size() != y.size()) return x.size() <=> y.size();
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (const auto c = x <=> y; c != 0) {
      return c;
    }
  }
  return as.size() <=> bs.size();
}

}  // namespace

Result<Semver> parse_semver(std::string_view text) {
  const auto invalid = [&] { return fail("invalid semantic version: \"" + std::string(text) + "\""); };
  Semver v;
  std::string_view core = text;
  // The build part goes first because it may contain a dash: 1.2.3+a-b has no pre-release. The
  // next cut is at the first dash, so 1.2.3-a-b has the pre-release a-b.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return invalid();
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = core.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return invalid();
    for (std::string_view id : text::split(pre, '.')) v.pre.emplace_back(id);
    core = core.substr(0, dash);
  }
  const auto parts = text::split(core, '.');
  if (parts.size() != 3 || !parse_number(parts[0], v.major) || !parse_number(parts[1], v.minor) ||
      !parse_number(parts[2], v.patch)) {
    return invalid();
  }
  return v;
}

std::string Semver::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

// Build parts count here, although semantic versioning ignores them for precedence. An update from
// 1.2.3+1 to 1.2.3+2 therefore passes as newer in check_package_fields.
std::strong_ordering operator<=>(const Semver& a, const Semver& b) {
  if (const auto c = a.major <=> b.major; c != 0) return c;
  if (const auto c = a.minor <=> b.minor; c != 0) return c;
  if (const auto c = a.patch <=> b.patch; c != 0) return c;
  if (const auto c = compare_pre(a.pre, b.pre); c != 0) return c;
  return compare_build(a.build, b.build);
}

}  // namespace dorvex
