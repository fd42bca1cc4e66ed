/*
 * Turns the feed's JSON into a ReleaseManifest and picks the entry for a platform. A manifest has
 * one of two shapes, a `platforms` map or a single `url` and `signature` at the top level, and
 * read_release_manifest fills one of them; find_platform_entry relies on that. Reading stops at
 * the first bad field, with an error that says what was wrong. The URL and date checks only accept
 * or refuse text and do not rewrite it.
 */
#include "installer/update_manifest.h"

#include <cctype>

#include "common/text.h"
#include "json/describe.h"

namespace dorvex {
namespace {

using Json = nlohmann::json;

// Has three outcomes: a missing key or null gives none, a string gives its text, and any other
// type is an error.
Result<std::optional<std::string>> optional_string(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(json::invalid_type(*it, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> url_value(const Json& v) {
  if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
  const std::string url = v.get<std::string>();
  if (auto ok = check_url(url); !ok) return fail("invalid value for `url`: " + ok.error());
  return url;
}

Result<PlatformEntry> read_platform_entry(const std::string& key, const Json& v) {
  // Puts the platform's key in front of each error, so a bad entry can be found in a manifest with
  // many.
  const auto bad = [&](const std::string& why) { return fail("platform `" + key + "`: " + why); };
  if (!v.is_object()) return bad(json::invalid_type(v, "a platform entry (url and signature)"));
  const auto url = v.find("url");
  if (url == v.end()) return bad("missing field `url`");
  const auto signature = v.find("signature");
  if (signature == v.end()) return bad("missing field `signature`");
  if (!signature->is_string()) return bad(json::invalid_type(*signature, "a string"));
  auto u = url_value(*url);
  if (!u) return bad(u.error());
  return PlatformEntry{*u, signature->get<std::string>()};
}

// Reads exactly n decimal digits starting at `at`: "2024-05" with at 5 and n 2 gives 5. The length
// test comes first, so callers may pass a position past the end. `out` is meaningful only when the
// result is true.
bool digits(const std::string& s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// The month must already be known to be 1 to 12, since it indexes the table. By the century rule
// 1900 has 28 days in February and 2000 has 29.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Status check_url(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return fail("relative URL without a base");
  for (size_t i = 0; i < scheme_end; ++i) {
    const char c = url[i];
    // A letter may stand anywhere in the scheme; digits, '+', '-' and '.' only after the first
    // character.
    const bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return fail("invalid scheme");
  }
  // The bytes are taken as unsigned so that those of non-ASCII characters, 0x80 and up, pass; as
  // negative values they would count as control characters.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return fail("invalid character in URL");
  }
  const std::string rest = url.substr(scheme_end + 3);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  // Cuts at the last '@', so an earlier one counts as part of the user details and not of the
  // host.
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string host = authority;
  // An IPv6 address has colons of its own, so the port is looked for after the ']': "[::1]:8080"
  // gives the host "[::1]" and leaves ":8080".
  if (!host.empty() && host[0] == '[') {
    const auto close = host.find(']');
    if (close == std::string::npos) return fail("invalid IPv6 address");
    host = host.substr(0, close + 1);
    authority = authority.substr(close + 1);
  } else if (const auto colon = host.find(':'); colon != std::string::npos) {
    authority = host.substr(colon);
    host = host.substr(0, colon);
  } else {
    authority.clear();
  }
  if (host.empty()) return fail("empty host");
  // From here `authority` holds only what followed the host. A bare ':' with no number is
  // accepted; otherwise the port must fit 16 bits and must not start with '+'.
  if (!authority.empty() && authority[0] == ':') {
    std::uint16_t port = 0;
    const std::string p = authority.substr(1);
    if (!p.empty() && (p[0] == '+' || !text::parse_u16(p, port))) return fail("invalid port number");
  }
  return {};
}

// Works by fixed positions: date at 0 to 9, separator at 10, time at 11 to 18, then an optional
// fraction and the zone from 19. In each condition the size test stands before the character it
// guards, and a failed digits call returns before its number is used.
Status check_rfc3339(const std::string& s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, month) || s.size() < 8 ||
      s[7] != '-' || !digits(s, 8, 2, day)) {
    return fail("premature end of input or invalid date");
  }
  // The month's range is tested first, because days_in_month would otherwise index outside its
  // table.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return fail("input is out of range");
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return fail("input contains invalid characters");
  if (!digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, minute) || s.size() < 17 ||
      s[16] != ':' || !digits(s, 17, 2, second)) {
    return fail("premature end of input or invalid time");
  }
  // A second of 60 is allowed for leap seconds.
  if (hour > 23 || minute > 59 || second > 60) return fail("input is out of range");
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    const size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // A point needs at least one digit after it, so "12:00:00.Z" is refused.
    if (i == start) return fail("input contains invalid characters");
  }
  if (i >= s.size()) return fail("premature end of input: no time zone");
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || s.size() < i + 4 || s[i + 3] != ':' || !digits(s, i + 4, 2, om)) {
      return fail("invalid time zone offset");
    }
    if (oh > 23 || om > 59) return fail("input is out of range");
    // Sign, two digits, colon and two digits are six characters. In "2024-05-01T08:30:00+07:00"
    // the sign is at 19, so this reaches 25, the end of the text.
    i += 6;
  } else {
    return fail("input contains invalid characters");
  }
  if (i != s.size()) return fail("trailing input");
  return {};
}

Result<ReleaseManifest> read_release_manifest(const Json& body) {
  if (!body.is_object()) return fail(json::invalid_type(body, "a release manifest object"));
  ReleaseManifest m;

  auto version = body.find("version");
  // `name` stands in only when `version` is absent; a null `version` is a type error.
  if (version == body.end()) version = body.find("name");
  if (version == body.end()) return fail("missing field `version`");
  if (!version->is_string()) return fail(json::invalid_type(*version, "a string"));
  // A view into the string held by `body`, so stripping copies nothing. Every leading 'v' goes:
  // "v0.1.39" is parsed as "0.1.39".
  std::string_view text = version->get_ref<const std::string&>();
  while (text.starts_with('v')) text.remove_prefix(1);
  auto parsed = parse_semver(text);
  if (!parsed) return std::move(parsed).take_error();
  m.version = std::move(*parsed);

  auto notes = optional_string(body, "notes");
  if (!notes) return std::move(notes).take_error();
  m.notes = std::move(*notes);
  auto pub_date = optional_string(body, "pub_date");
  if (!pub_date) return std::move(pub_date).take_error();
  if (*pub_date) {
    // The date is only validated; it is stored as the feed wrote it.
    if (auto ok = check_rfc3339(**pub_date); !ok) return fail("invalid value for `pub_date`: " + ok.error());
  }
  m.pub_date = std::move(*pub_date);

  if (const auto platforms = body.find("platforms"); platforms != body.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail(json::invalid_type(*platforms, "a map of platform entries"));
    // Set before the loop, so an empty map still counts as present, and the lookup then reports
    // that no platform was found.
    m.platforms.emplace();
    for (const auto& [key, value] : platforms->items()) {
      auto entry = read_platform_entry(key, value);
      // One bad entry fails the whole manifest, even if it belongs to another platform.
      if (!entry) return std::move(entry).take_error();
      m.platforms->emplace(key, std::move(*entry));
    }
    return m;
  }

  // Reached when `platforms` is missing or null; with a map present, a top-level `url` is not
  // looked at.
  const auto url = body.find("url");
  if (url == body.end() || url->is_null()) return fail("the `url` field was not set on the updater response");
  auto u = url_value(*url);
  if (!u) return std::move(u).take_error();
  auto signature = optional_string(body, "signature");
  if (!signature) return std::move(signature).take_error();
  if (!*signature) return fail("the `signature` field was not set on the updater response");
  m.flat = PlatformEntry{*u, **signature};
  return m;
}

// The order of the keys is the preference: the first one found wins. Without a map the keys play
// no part and the single entry is returned.
Result<PlatformEntry> find_platform_entry(const ReleaseManifest& manifest, const std::vector<std::string>& keys) {
  if (!manifest.platforms) return manifest.flat;
  for (const auto& key : keys) {
    if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
  }
  std::string tried = "[";
  // Keys a and b are listed in the message as ["a", "b"].
  for (size_t i = 0; i < keys.size(); ++i) tried += (i ? ", \"" : "\"") + keys[i] + "\"";
  tried += "]";
  return fail("None of the fallback platforms `" + tried + "` were found in the response `platforms` object");
}

}  // namespace dorvex
