/*
 * Checks the bracket depth of a text in a flat scan before handing it to the JSON parser. Excess
 * depth and bad syntax both come back as a discarded value, not as an exception.
 */
#include "json/bounded.h"

namespace dorvex::json {

bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth test above keeps a stray closing bracket from wrapping the unsigned counter.
      --depth;
    }
  }
  return false;
}

nlohmann::json parse_bounded(std::string_view text, std::size_t max_depth) {
  if (nests_deeper_than(text, max_depth)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace dorvex::json
