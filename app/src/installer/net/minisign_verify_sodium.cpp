// The signature check itself, with libsodium's Ed25519 and BLAKE2b.
#include <sodium.h>

#include <mutex>

#include "installer/minisign_signature.h"

namespace dorvex {
namespace {

// sodium_init gives 0 on the first success, 1 when already set up and -1 on failure, so both
// non-negative answers count as ready. Threads arriving together wait in call_once, and a failure
// is remembered, not retried.
bool sodium_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = ::sodium_init() >= 0; });
  return ready;
}

bool ed25519_ok(const std::array<std::uint8_t, 64>& sig, const unsigned char* msg, std::size_t len,
                const std::array<std::uint8_t, 32>& pk) {
  return ::crypto_sign_verify_detached(sig.data(), msg, len, pk.data()) == 0;
}

}  // namespace

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
  if (!sodium_ready()) return fail("the signature library could not be initialised");
  // The key id only picks the clearer error text; the proof is in the signature checks below.
  if (sig.key_id != key.key_id) return fail(kMinisignOtherKey);

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  bool ok = false;
  if (sig.prehashed) {
    // One pass over the data: its hash is what was signed.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    if (::crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0) != 0) return fail(kMinisignFailed);
    ok = ed25519_ok(sig.signature, hash, sizeof hash, key.public_key);
  } else {
    ok = ed25519_ok(sig.signature, bytes, data.size(), key.public_key);
  }
  if (!ok) return fail(kMinisignFailed);

  // The second signature covers the 64 signature bytes followed by the trusted comment. This ties
  // the comment to this one signature, so neither an edited comment nor one taken from another
  // signature passes.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (!ed25519_ok(sig.global_signature, reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                  key.public_key)) {
    return fail(kMinisignFailed);
  }
  return {};
}

}  // namespace dorvex
