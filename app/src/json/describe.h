#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace dorvex::json {

// How the readers name a value of the wrong type: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe_value(const nlohmann::json& value);
std::string describe_float(double value);
std::string describe_string(const std::string& value);

// A text for a message: in double quotes, control characters escaped, bytes
// that are not UTF-8 replaced.
std::string quoted(const std::string& text);

// "invalid type: {found}, expected {expected}".
std::string invalid_type(const nlohmann::json& found, const std::string& expected);
std::string invalid_type(const std::string& found, const std::string& expected);

}  // namespace dorvex::json
