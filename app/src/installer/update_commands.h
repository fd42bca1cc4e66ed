#pragma once

#include "app_handle.h"
#include "common/result.h"
#include "installer/semver.h"

namespace dorvex {

// check_for_updates: the offered version in canonical form, or none.
Result<std::optional<std::string>> check_for_updates(const AppHandle& app);

// install_update: returns on failure, or with a text when the update is
// installed but the new program could not be started (the program ends
// otherwise).
Result<std::optional<std::string>> install_update(const AppHandle& app);

}  // namespace dorvex
