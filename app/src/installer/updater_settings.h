#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "installer/minisign_key.h"

namespace dorvex {

// What the updater takes from its configuration entry. Unknown keys (such
// as "active") are ignored.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // URL templates with {{target}} and {{arch}}
  std::string pubkey;                  // as configured
  MinisignPublicKey key;
  std::string install_mode;            // "passive", "basicUi" or "quiet"
};

Result<UpdaterSettings> read_updater_settings(const nlohmann::json& entry);

}  // namespace dorvex
