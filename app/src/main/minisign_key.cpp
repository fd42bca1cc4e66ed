/*
 * Decodes a configured update key through two base64 layers, the whole key file and then its
 * second line, and cross-checks the key id against the comment line. Each failed check returns an
 * error, so the caller gets a complete key or a message.
 */
#include "main/minisign_key.h"

#include <algorithm>
#include <cstdio>

#include "common/text.h"
#include "main/base64.h"

namespace dorvex {

std::string MinisignPublicKey::key_id_hex() const {
  std::uint64_t id = 0;
  // Walks from the last byte to the first, so byte 0 ends up lowest: bytes 01 02 followed by six
  // zeros print as 0000000000000201.
  for (size_t i = key_id.size(); i-- > 0;) id = (id << 8) | key_id[i];
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(id));
  return buf;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view configured) {
  auto file = base64_decode(configured);
  if (!file) return fail("update public key: " + file.error());
  const std::string& text = *file;
  if (text.empty() || text.back() != '\n') return fail("update public key: the key file must end with a line feed");
  const auto lines = text::split(std::string_view(text).substr(0, text.size() - 1), '\n');
  if (lines.size() != 2) return fail("update public key: the key file must have two lines");

  static constexpr std::string_view kComment = "untrusted comment: ";
  if (!lines[0].starts_with(kComment)) return fail("update public key: the first line is not a comment");

  auto raw = base64_decode(lines[1]);
  if (!raw) return fail("update public key: " + raw.error());
  // Two marker bytes, 8 key id bytes and 32 public key bytes make 42; the fixed offsets copied
  // below rely on this size check.
  if (raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return fail("update public key: not an Ed25519 minisign key");
  }
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());

  // The comment names the id; a mismatch means the two lines come from
  // different keys.
  const std::string id = key.key_id_hex();
  if (!text::contains(text::ascii_lower(lines[0]), text::ascii_lower(id))) {
    return fail("update public key: the comment names another key id than " + id);
  }
  return key;
}

}  // namespace dorvex
