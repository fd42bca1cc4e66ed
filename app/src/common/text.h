#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex::text {

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Removes Unicode white space at both ends (the text must be UTF-8).
std::string_view trim(std::string_view s);
bool is_unicode_space(char32_t c);

// Lines cut after each "\n"; the "\n" and one "\r" before it are dropped.
// A last piece without "\n" is a line only when it is not empty.
std::vector<std::string_view> lines(std::string_view s);

std::vector<std::string_view> split(std::string_view s, char sep);
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool contains(std::string_view haystack, std::string_view needle);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// 64-bit FNV-1a.
inline constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
inline std::uint64_t fnv1a_update(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnvPrime;
  }
  return h;
}

// Reads an unsigned 16-bit decimal: optional leading "+", then at least one
// digit, value at most 65535.
bool parse_u16(std::string_view s, std::uint16_t& out);

// Whole seconds since 1970 by the system clock; 0 before 1970.
std::uint64_t unix_seconds_now();

}  // namespace dorvex::text
