#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "installer/http_client.h"
#include "installer/update_manifest.h"
#include "installer/updater.h"

namespace dorvex {

// A release newer than the running program, as the check found it.
struct AvailableUpdate {
  Semver version;
  Semver current_version;
  std::string download_url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// No real release manifest comes near this size.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;

// The endpoint template with the placeholders filled in (plain and
// percent-encoded forms, every occurrence).
std::string fill_endpoint(const std::string& tmpl, const std::string& current_version, const UpdateTarget& target);

// Asks the endpoints in order. Nothing newer: none. Errors keep the
// precedence of the feed's rules (a 204 ends the check at once; the most
// recent send or manifest failure wins over non-2xx answers). The whole
// check is given up after `HttpsOptions::check_time_limit`.
Result<std::optional<AvailableUpdate>> check_for_update(HttpClient& client, const Updater& updater);

}  // namespace dorvex
