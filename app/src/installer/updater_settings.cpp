/*
 * Turns the updater's JSON entry into checked settings, stopping at the first fault with an error
 * that starts "updater configuration: ". Endpoints and the public key are required, while the
 * Windows section may be left out.
 */
#include "installer/updater_settings.h"

namespace dorvex {

Result<UpdaterSettings> read_updater_settings(const nlohmann::json& entry) {
  const auto bad = [](const std::string& why) { return fail("updater configuration: " + why); };
  if (!entry.is_object()) return bad("not an object");

  UpdaterSettings s;
  const auto endpoints = entry.find("endpoints");
  if (endpoints == entry.end() || !endpoints->is_array() || endpoints->empty()) {
    return bad("`endpoints` must be a non-empty list");
  }
  for (const auto& e : *endpoints) {
    // Updates travel over HTTPS only; the settings that would relax this
    // are not read at all.
    if (!e.is_string() || !e.get<std::string>().starts_with("https://")) {
      // The prefix test is case-sensitive, so a scheme in capitals is refused too.
      return bad("every endpoint must be an https:// address");
    }
    s.endpoints.push_back(e.get<std::string>());
  }

  const auto pubkey = entry.find("pubkey");
  if (pubkey == entry.end() || !pubkey->is_string()) return bad("`pubkey` must be text");
  s.pubkey = pubkey->get<std::string>();
  // Parsing the key here makes a malformed one a configuration error.
  auto key = parse_minisign_public_key(s.pubkey);
  if (!key) return bad(key.error());
  s.key = *key;

  // Stays in force when `windows` or `installMode` is absent; a null for either is an error,
  // because the type checks below reject it.
  s.install_mode = "passive";
  if (const auto windows = entry.find("windows"); windows != entry.end()) {
    if (!windows->is_object()) return bad("`windows` must be an object");
    if (const auto mode = windows->find("installMode"); mode != windows->end()) {
      if (!mode->is_string()) return bad("`windows.installMode` must be text");
      s.install_mode = mode->get<std::string>();
      if (s.install_mode != "passive" && s.install_mode != "basicUi" && s.install_mode != "quiet") {
        return bad("unknown `windows.installMode` \"" + s.install_mode + "\"");
      }
    }
  }
  return s;
}

}  // namespace dorvex
