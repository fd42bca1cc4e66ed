#pragma once

#include <string_view>

#include "common/result.h"
#include "state_types.h"

namespace dorvex::json {

// Reads the state file's text strictly: exact keys, no duplicates, strict
// types, nothing but white space after the value. Unknown keys are skipped
// with their whole value. Every error ends with " at line {} column {}".
Result<AppState> read_app_state(std::string_view text);

}  // namespace dorvex::json
