#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "installer/http_client.h"
#include "installer/update_check.h"
#include "installer/updater.h"

namespace dorvex {

inline constexpr const char* kNoUpdateText = "Không có bản cập nhật nào.";
inline constexpr const char* kInstallRunningText = "Một bản cập nhật đang được cài đặt; hãy đợi nó xong.";

// The whole self-update: the check again, the download into memory, the
// signature check, the installer, and the end of this program with status 0
// (through the updater's exit hook). Returns on failure, when the exit hook
// returns (none), or with a text when a Debian package was installed but the
// new program could not be started: this program then keeps running. One
// install runs at a time.
Result<std::optional<std::string>> perform_update(HttpClient& client, const Updater& updater);

// What the user is told when the new version is installed but did not start.
std::string installed_not_started_text(const Semver& version, const std::string& why);

// The download, within `limits` (its ceiling and least average rate): the
// body of a 2xx answer, else the status error.
Result<std::string> download_update(HttpClient& client, const HttpsOptions& limits, const AvailableUpdate& update);

// The signature check of a download against the configured key.
Status verify_update(const Updater& updater, const AvailableUpdate& update, std::string_view bytes);

// The private folder's name prefix: product name (blanks as '-') and the
// parsed version, e.g. "Dorvex-Halvik-Sandbox-0.1.39-".
std::string update_folder_prefix(const std::string& product_name, const Semver& version);

}  // namespace dorvex
