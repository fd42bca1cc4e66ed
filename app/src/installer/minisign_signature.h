#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "installer/minisign_key.h"

namespace dorvex {

// A minisign signature file: the signature over the data (legacy form "Ed",
// or "ED" over the data's BLAKE2b-512 hash), the signing key's id, and the
// trusted comment with its global signature (over the signature and the
// comment).
struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads the configured form: Base64 of the whole signature file.
Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text);

// Checks the signature over `data` with `key`: the key id, the signature of
// the data, then the global signature. Nothing else is done with the data.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data);

inline constexpr const char* kMinisignBadEncoding = "Invalid encoding in minisign data";
inline constexpr const char* kMinisignOtherKey =
    "The signature was created with a different key than the one provided";
inline constexpr const char* kMinisignUnsupported = "This signature algorithm is not supported by this implementation";
inline constexpr const char* kMinisignFailed = "The signature verification failed";

}  // namespace dorvex
