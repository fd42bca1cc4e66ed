/*
 * Decodes a minisign signature file into its fields: one Base64 layer around the file, then Base64
 * again in its second and fourth lines. Only the form is checked here, so the result proves
 * nothing about the data until verify_minisign has accepted it.
 */
#include "installer/minisign_signature.h"

#include <algorithm>

#include "common/base64.h"
#include "common/text.h"

namespace dorvex {

Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text) {
  auto file = base64_decode(base64_text);
  if (!file) return std::move(file).take_error();
  if (!text::is_valid_utf8(*file)) {
    return fail("the update's signature is not UTF-8 text; it must be the Base64 contents of the installer's "
                "signature file (.sig)");
  }
  const auto lines = text::lines(*file);
  // Lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment: ")) return fail(kMinisignBadEncoding);

  auto raw = base64_decode(text::trim(lines[1]));
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the offsets below depend on it.
  if (!raw || raw->size() != 74) return fail(kMinisignBadEncoding);
  MinisignSignature sig;
  const std::string_view alg = std::string_view(*raw).substr(0, 2);
  if (alg == "ED") {
    sig.prehashed = true;
  } else if (alg != "Ed") {
    return fail(kMinisignUnsupported);
  }
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());

  static constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return fail(kMinisignBadEncoding);
  // Kept without trimming, unlike the Base64 lines, because the global signature covers this text.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(text::trim(lines[3]));
  if (!global || global->size() != 64) return fail(kMinisignBadEncoding);
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

}  // namespace dorvex
