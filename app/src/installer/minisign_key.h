#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace dorvex {

// An Ed25519 update-signing public key in minisign's format.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};

  // The id as minisign prints it: the 8 bytes read as a little-endian
  // number, 16 upper-case hexadecimal digits.
  std::string key_id_hex() const;
};

// Reads the configured form: Base64 of the two-line key file (an
// "untrusted comment:" line naming the key id, then the Base64 of "Ed",
// the id and the key, each line ended by a line feed).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view configured);

}  // namespace dorvex
