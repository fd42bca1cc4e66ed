#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "installer/semver.h"

namespace dorvex {

// Where one platform's installer is and its signature (Base64 text of the
// whole minisign signature file).
struct PlatformEntry {
  std::string url;
  std::string signature;
};

// The release manifest an update endpoint answers with.
struct ReleaseManifest {
  Semver version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Present: the entries by platform key. Absent: `flat` serves every key.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  PlatformEntry flat;
};

Result<ReleaseManifest> read_release_manifest(const nlohmann::json& body);

// The entry for the first key present, or the "None of the fallback
// platforms" error naming every key tried.
Result<PlatformEntry> find_platform_entry(const ReleaseManifest& manifest, const std::vector<std::string>& keys);

// An RFC 3339 date-time ("2026-12-01T10:00:00Z", "...T10:00:00.5+07:00");
// the error is the reason it is not one.
Status check_rfc3339(const std::string& text);

// A URL the client can be asked for: scheme, "://", a host, no blanks or
// control characters. The error is the reason.
Status check_url(const std::string& url);

}  // namespace dorvex
