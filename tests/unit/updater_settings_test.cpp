/*
 * Checks the road from the updater's settings to a usable public key, layer by layer. The
 * configured key is Base64 of a two-line minisign key file, whose second line is again Base64,
 * this time of "Ed", an 8-byte id and a 32-byte key. The Base64 tests cover the codec, the key
 * tests cover both layers and the id's agreement with the comment, and the settings test covers
 * the JSON around them.
 */
#include "installer/updater_settings.h"

#include <gtest/gtest.h>

#include "common/base64.h"
#include "installer/minisign_key.h"

namespace dorvex {
namespace {

// Base64 of a minisign key file; the key line holds "Ed", the id bytes
// 4B 97 65 E6 C4 AB A4 17 and the public key.
std::string key_file(const std::string& comment_id) {
  // The key line is fixed and only the id in the comment varies, so another id makes a file that
  // contradicts itself. The id is written as a little-endian number: bytes 4B 97 ... 17 read
  // 17A4ABC4E665974B.
  return "untrusted comment: minisign public key " + comment_id +
         "\nRWRLl2XmxKukF/yo6X7vImKmLYijcUC0teV6aSR/wjGstG/QCoVv1j4v\n";
}

std::string encode(const std::string& bytes) { return base64_encode(bytes); }

TEST(Base64, DecodesPaddedTextAndRefusesTheRest) {
  EXPECT_EQ(*base64_decode(""), "");
  EXPECT_EQ(*base64_decode("TWFu"), "Man");
  EXPECT_EQ(*base64_decode("TWE="), "Ma");
  EXPECT_EQ(*base64_decode("TQ=="), "M");
  // In turn: padding left out, padding inside the text, too much padding, a character of the URL
  // alphabet, a trailing line feed, and padding first.
  for (const char* bad : {"TWE", "TW=u", "T===", "TWF-", "TWFu\n", "=AAA"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(MinisignKey, ReadsTheKeyAndItsId) {
  const std::string configured = encode(key_file("17A4ABC4E665974B"));
  // The file has 113 bytes: 39 of comment text, 16 of id, a line feed, 56 of key line and a line
  // feed. Base64 turns each 3 bytes or part of them into 4 characters, so 38 groups give 152.
  EXPECT_EQ(configured.size(), 152u);
  auto key = parse_minisign_public_key(configured);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->key_id_hex(), "17A4ABC4E665974B");
  // The bytes keep the file's order, so the first one is the last pair of the printed id.
  EXPECT_EQ(key->key_id[0], 0x4B);
  EXPECT_EQ(key->public_key[0], 0xFC);  // first byte after the id
}

TEST(MinisignKey, ReadsAnIdWrittenWithoutLeadingZeros) {
  // minisign names the id without leading zeros: 0x08354BA7C4DBB71A as
  // "8354BA7C4DBB71A".
  const std::string raw = std::string("Ed") + std::string("\x1A\xB7\xDB\xC4\xA7\x4B\x35\x08", 8) + std::string(32, 'k');
  // The ids are compared as numbers, so a missing zero or lower case does not matter; key_id_hex
  // gives 16 upper-case digits for all three.
  for (const char* id : {"8354BA7C4DBB71A", "08354BA7C4DBB71A", "8354ba7c4dbb71a"}) {
    const std::string file = std::string("untrusted comment: minisign public key ") + id + "\n" + base64_encode(raw) + "\n";
    auto key = parse_minisign_public_key(encode(file));
    ASSERT_TRUE(key) << id << ": " << key.error();
    EXPECT_EQ(key->key_id_hex(), "08354BA7C4DBB71A");
  }
  // Only the last digit differs, A against B, which shows that the looser reading still compares
  // the whole id.
  const std::string other = "untrusted comment: minisign public key 8354BA7C4DBB71B\n" + base64_encode(raw) + "\n";
  EXPECT_FALSE(parse_minisign_public_key(encode(other)));
}

TEST(Base64, EncodesWhatItDecodes) {
  // Lengths 1, 2 and 3 cover both paddings and none. The last text needs its explicit length, as
  // it starts with a zero byte that would otherwise end it.
  for (const std::string& bytes : {std::string(), std::string("M"), std::string("Ma"), std::string("Man"),
                                  std::string("\0\xff\x10 any bytes", 14)}) {
    EXPECT_EQ(*base64_decode(base64_encode(bytes)), bytes);
  }
  EXPECT_EQ(base64_encode("Man is"), "TWFuIGlz");
}

TEST(MinisignKey, RefusesMalformedKeys) {
  struct Case {
    const char* what;
    std::string configured;
  };
  // "not Ed25519" has the right 42 bytes but lacks the leading "Ed"; "short key" has "Ed" but only
  // 32 bytes, ten too few.
  const std::vector<Case> cases = {
      {"not Base64", "%%%%"},
      {"other key id in the comment", encode(key_file("0000000000000001"))},
      {"no final line feed", encode(key_file("17A4ABC4E665974B").substr(0, 111))},
      {"no comment", encode("RWRLl2XmxKukF/yo6X7vImKmLYijcUC0teV6aSR/wjGstG/QCoVv1j4v\n")},
      {"three lines", encode(key_file("17A4ABC4E665974B") + "x\n")},
      {"not Ed25519", encode("untrusted comment: k\n" + encode(std::string(42, 'x')) + "\n")},
      {"short key", encode("untrusted comment: k\n" + encode("Ed" + std::string(30, 'x')) + "\n")},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_minisign_public_key(c.configured)) << c.what;
}

TEST(UpdaterSettings, RefusesWhatWouldWeakenUpdates) {
  const nlohmann::json good = {{"endpoints", {"https://u.example/{{target}}-{{arch}}/latest.json"}},
                               {"pubkey", encode(key_file("17A4ABC4E665974B"))},
                               {"windows", {{"installMode", "passive"}}}};
  // Proves the baseline is accepted, so a refusal below comes from the one entry that was changed.
  ASSERT_TRUE(read_updater_settings(good));
  struct Case {
    const char* what;
    nlohmann::json entry;
  };
  // Works on a copy and replaces the whole value under the key, leaving the baseline intact for
  // the next case.
  auto with = [&](const char* key, nlohmann::json v) {
    auto e = good;
    e[key] = std::move(v);
    return e;
  };
  auto without = [&](const char* key) {
    auto e = good;
    e.erase(key);
    return e;
  };
  for (const Case& c : {
           Case{"plain http endpoint", with("endpoints", {"http://u.example/latest.json"})},
           Case{"no endpoints", with("endpoints", nlohmann::json::array())},
           Case{"no key", without("pubkey")},
           Case{"bad key", with("pubkey", "abcd")},
           Case{"unknown install mode", with("windows", {{"installMode", "silent-ish"}})},
           Case{"not an object", nlohmann::json::array()},
       }) {
    EXPECT_FALSE(read_updater_settings(c.entry)) << c.what;
  }
  // Leaving out the install mode is allowed, unlike an unknown one, and falls back to "passive".
  auto defaulted = read_updater_settings(without("windows"));
  ASSERT_TRUE(defaulted);
  EXPECT_EQ(defaulted->install_mode, "passive");
}

}  // namespace
}  // namespace dorvex
