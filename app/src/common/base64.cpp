/*
 * Converts between bytes and Base64 by packing each group into one integer: the decoder shifts
 * four 6-bit values into 24 bits and takes up to three bytes out, and the encoder does the
 * reverse. Decoding stops with an error at the first character that does not fit.
 */
#include "common/base64.h"

namespace dorvex {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid Base64: length is not a multiple of 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pads = 0;
    unsigned value = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding counts only in the last two places of the final group. A digit after it fails
      // below because pads is above 0, so "QQ=A" is refused at offset 3.
      if (c == '=' && last && j >= 2) {
        ++pads;
        value <<= 6;
        continue;
      }
      const int s = sextet(c);
      if (s < 0 || pads > 0) return fail("invalid Base64 at offset " + std::to_string(i + j));
      value = (value << 6) | static_cast<unsigned>(s);
    }
    // "TWE=" gives value 0x4D6100 with one pad, so "M" and "a" come out and the zero byte is
    // dropped.
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    if (pads < 2) out.push_back(static_cast<char>((value >> 8) & 0xFF));
    if (pads < 1) out.push_back(static_cast<char>(value & 0xFF));
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Without the unsigned char step, bytes from 0x80 up would sign-extend where char is signed and
  // spoil the neighbouring bits.
  const auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (bytes.size() - i == 1) {
    const unsigned v = at(i) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const unsigned v = at(i) << 16 | at(i + 1) << 8;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace dorvex
