/*
 * Text helpers, some aware of UTF-8 and some working on plain bytes. Lossy decoding, validation
 * and trimming rest on sequence_at, which judges the bytes at one position; decode_at then relies
 * on the length it found. trim, lines and split return views into the caller's text, which must
 * outlive them.
 */
#include "common/text.h"

#include <chrono>

namespace dorvex::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there do not start one. `maximal` receives the length of the longest prefix
// that could still have become valid (the part that one U+FFFD replaces).
size_t sequence_at(std::string_view s, size_t i, size_t& maximal) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  maximal = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  // Only the second byte's range depends on the first. E0 and F0 raise its lower bound to shut out
  // overlong forms, ED lowers the upper bound to shut out surrogates, and F4 lowers it to end at
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // For E2 82 41 the loop fails at 41 with maximal at 2, so one replacement stands for E2 82 and
    // 41 is read afresh.
    maximal = k + 1;
  }
  return need + 1;
}

char32_t decode_at(std::string_view s, size_t i, size_t len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (len == 1) return b0;
  // The mask keeps the lead byte's payload bits: for len 3 it is 0x0F, so E2 gives 2 and E2 80 83
  // becomes U+2003.
  char32_t c = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// Length of the UTF-8 character that ends at s[end-1], assuming valid UTF-8.
size_t last_char_len(std::string_view s, size_t end) {
  // end must be at least 1. The walk back covers four bytes at most, the longest UTF-8 form.
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return end - i;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t maximal = 1;
    const size_t len = sequence_at(bytes, i, maximal);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      i += maximal;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t maximal = 1;
    const size_t len = sequence_at(bytes, i, maximal);
    if (!len) return false;
    i += len;
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t maximal = 1;
    const size_t len = sequence_at(s, begin, maximal);
    if (!len || !is_unicode_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    const size_t len = last_char_len(s, end);
    size_t maximal = 1;
    // The length check stops the trimming at bytes that form no whole character, before decode_at
    // would read them.
    if (sequence_at(s, end - len, maximal) != len || !is_unicode_space(decode_at(s, end - len, len))) break;
    end -= len;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < s.size()) {
    const size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      // This last piece keeps a trailing "\r", since only one before "\n" is dropped.
      out.push_back(s.substr(start));
      break;
    }
    std::string_view line = s.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Gives one piece more than there are separators: "a,,b" split at "," gives "a", "" and "b", and
  // an empty text gives one empty piece.
  while (true) {
    const size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte characters lie outside A to Z and stay unchanged, whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t pos = s.find(from, start);
    // An empty from matches everywhere without moving start forward, so the loop would not end;
    // the text is returned unchanged instead.
    if (pos == std::string_view::npos || from.empty()) {
      out.append(s.substr(start));
      return out;
    }
    out.append(s.substr(start, pos - start));
    out.append(to);
    // The search resumes after the match in s, so a from that occurs inside to is not replaced
    // again.
    start = pos + from.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

bool parse_u16(std::string_view s, std::uint16_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps value at 655359 or less, so a long run of digits cannot wrap
    // it; out stays untouched on failure.
    if (value > 65535) return false;
  }
  out = static_cast<std::uint16_t>(value);
  return true;
}

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace dorvex::text
