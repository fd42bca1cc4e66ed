#pragma once

#include <string_view>

#include "common/result.h"
#include "state_types.h"

namespace dorvex::json {

// Reads the state file's text strictly: exact keys, no duplicates, strict
// types, nothing but white space after the value. Unknown keys are skipped
// with their whole value. Every error ends with " at line {} column {}".
Result<AppState> read_app_state(std::string_view text);

// Whether the text is one standard JSON value (no comments, no trailing
// commas, no byte-order mark; white space around it allowed), with the same
// messages and positions as the state file's reader.
Status check_json_text(std::string_view text);

}  // namespace dorvex::json
