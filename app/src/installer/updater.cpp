/*
 * Builds the updater's start-up state from the configuration entry and the version text: settings
 * are read first, then the version is parsed, and the first failure is returned before an Updater
 * exists, so callers never get a half-filled one.
 */
#include "installer/updater.h"

namespace dorvex {

UpdateTarget this_update_target() {
#if defined(__aarch64__) || defined(_M_ARM64)
  const char* arch = "aarch64";
#else
  const char* arch = "x86_64";
#endif
#if defined(_WIN32)
  return {"windows", arch, "nsis"};
#else
  return {"linux", arch, "deb"};
#endif
}

Result<Updater> make_updater(const nlohmann::json& entry, const std::string& version_text,
                             const std::string& product_name) {
  auto settings = read_updater_settings(entry);
  if (!settings) return std::move(settings).take_error();
  auto version = parse_semver(version_text);
  if (!version) return std::move(version).take_error();
  Updater u;
  u.settings = std::move(*settings);
  u.current_version = std::move(*version);
  u.product_name = product_name;
  // Uses the text as given, not the parsed version: "1.2.0" yields "dorvex-updater/1.2.0".
  u.https.user_agent = "dorvex-updater/" + version_text;
  return u;
}

}  // namespace dorvex
