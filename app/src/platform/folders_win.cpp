/*
 * Asks the Windows shell for the known folders and turns a failed lookup or an empty path into an
 * empty optional, which app_data_dir() passes on.
 */
#include "platform/folders.h"

#include <shlobj.h>

#include "app_info.h"
#include "platform/win32.h"

namespace dorvex::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  std::optional<std::filesystem::path> out;
  // The path is copied out before raw is freed; the buffer must be released even when the lookup
  // failed.
  if (SUCCEEDED(hr) && raw && *raw) out = std::filesystem::path(raw);
  ::CoTaskMemFree(raw);
  return out;
}

}  // namespace

// The user's profile folder (FOLDERID_Profile).
std::optional<std::filesystem::path> profile_dir() { return known_folder(FOLDERID_Profile); }

// The roaming application data folder (FOLDERID_RoamingAppData).
std::optional<std::filesystem::path> user_data_root() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<std::filesystem::path> app_data_dir() {
  if (auto root = user_data_root()) return *root / app_info::kIdentifier;
  return std::nullopt;
}

}  // namespace dorvex::platform
