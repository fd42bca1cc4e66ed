/*
 * Words JSON values for error messages. describe_value picks the form by type and hands floats and
 * strings to their own helpers, and invalid_type puts the result into the full sentence. A reader
 * that holds no JSON tree can call those helpers directly and pass the finished description to the
 * string overload.
 */
#include "json/describe.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace dorvex::json {
namespace {

// Shortest round-trip form, written the way the readers' messages show
// floats: "1.0", "1.5", "1e20", "1.5e-7".
std::string shortest_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, res.ptr);
  const auto e = s.find('e');
  if (e == std::string::npos) {
    // to_chars writes 5.0 as "5"; the added ".0" keeps it distinct from an integer.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  std::string mantissa = s.substr(0, e);
  std::string exponent = s.substr(e + 1);
  // to_chars signs the exponent and pads it to two digits, so "1e+20" becomes "1e20" and "1.5e-07"
  // becomes "1.5e-7".
  if (!exponent.empty() && exponent[0] == '+') exponent.erase(0, 1);
  const bool negative = !exponent.empty() && exponent[0] == '-';
  if (negative) exponent.erase(0, 1);
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

void append_escaped_char(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\0': out += "\\0"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
  }
}

}  // namespace

std::string quoted(const std::string& text) {
  // The replace handler keeps dump from throwing on bytes that are not UTF-8.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe_float(double value) { return "floating point `" + shortest_float(value) + "`"; }

std::string describe_string(const std::string& value) {
  std::string out = "string \"";
  for (unsigned char c : value) append_escaped_char(out, c);
  out += "\"";
  return out;
}

std::string describe_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Kept apart from the signed case so that values above the int64 maximum do not turn negative.
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return describe_float(value.get<double>());
    case nlohmann::json::value_t::string: return describe_string(value.get<std::string>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // Binary and discarded values end here.
    default: return "value";
  }
}

std::string invalid_type(const nlohmann::json& found, const std::string& expected) {
  return invalid_type(describe_value(found), expected);
}

std::string invalid_type(const std::string& found, const std::string& expected) {
  return "invalid type: " + found + ", expected " + expected;
}

}  // namespace dorvex::json
