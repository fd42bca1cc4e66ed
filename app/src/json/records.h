#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "state_types.h"

namespace dorvex::json {

// The records as JSON values with their keys in declaration order; an
// absent `last_ip` is null. Compact `dump()` of these is what commands
// answer; the state file is their two-space-indented form.
nlohmann::ordered_json to_json(const SharedFolder& f);
nlohmann::ordered_json to_json(const VmEntry& e);
nlohmann::ordered_json to_json(const std::vector<VmEntry>& list);
nlohmann::ordered_json to_json(const AppState& s);

// The state file's bytes: two-space indent, no line break at the end.
Result<std::string> render_state_file(const AppState& s);

}  // namespace dorvex::json
