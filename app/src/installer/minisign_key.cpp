/*
 * Reads a configured minisign public key through two Base64 layers, the key file and then its
 * second line, and cuts the decoded bytes into algorithm mark, key id and key. A key is returned
 * only when its id agrees with the one named in the comment line. Printing and comparing share one
 * numeric reading of the id, so the two cannot drift apart.
 */
#include "installer/minisign_key.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "common/text.h"
#include "common/base64.h"

namespace dorvex {
namespace {

std::uint64_t id_number(const std::array<std::uint8_t, 8>& key_id) {
  std::uint64_t id = 0;
  // Runs from the last byte down, which leaves key_id[0] lowest: the bytes 02 01 followed by six
  // zeros give 0x0102, or 258.
  for (size_t i = key_id.size(); i-- > 0;) id = (id << 8) | key_id[i];
  return id;
}

// Whether a word of the comment is the id in hexadecimal (1 to 16 digits).
bool comment_names_id(std::string_view comment, const std::array<std::uint8_t, 8>& key_id) {
  for (std::string_view word : text::split(comment, ' ')) {
    std::uint64_t value = 0;
    if (word.empty() || word.size() > 16) continue;
    const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
    // The whole word must parse, so "beefs" does not count although "beef" is hexadecimal.
    // Comparing numbers instead of text lets letter case and leading zeros differ: 1a matches
    // 000000000000001A.
    if (ec == std::errc{} && ptr == word.data() + word.size() && value == id_number(key_id)) return true;
  }
  return false;
}

}  // namespace

std::string MinisignPublicKey::key_id_hex() const {
  const std::uint64_t id = id_number(key_id);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(id));
  return buf;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view configured) {
  auto file = base64_decode(configured);
  if (!file) return fail("update public key: " + file.error());
  const std::string& text = *file;
  if (text.empty() || text.back() != '\n') return fail("update public key: the key file must end with a line feed");
  // The final line feed is left out of the split, so that it does not count as the start of a
  // third line.
  const auto lines = text::split(std::string_view(text).substr(0, text.size() - 1), '\n');
  if (lines.size() != 2) return fail("update public key: the key file must have two lines");

  static constexpr std::string_view kComment = "untrusted comment: ";
  if (!lines[0].starts_with(kComment)) return fail("update public key: the first line is not a comment");

  auto raw = base64_decode(lines[1]);
  if (!raw) return fail("update public key: " + raw.error());
  // 2 bytes of mark, 8 of id and 32 of key make 42. The copies below use fixed offsets and rely on
  // this size.
  if (raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return fail("update public key: not an Ed25519 minisign key");
  }
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());

  // The comment names the id; a mismatch means the two lines come from
  // different keys. minisign writes it without leading zeros.
  const std::string id = key.key_id_hex();
  if (!comment_names_id(lines[0].substr(kComment.size()), key.key_id)) {
    return fail("update public key: the comment names another key id than " + id);
  }
  return key;
}

}  // namespace dorvex
