#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dorvex::json {

// How deep a tree read from outside (an engine's answer, a request line, a
// file) may nest. Copies, dumps and comparisons of a tree recurse once per
// level, so a deeper text is refused before it becomes a tree.
inline constexpr std::size_t kMaxDepth = 64;

// Whether a JSON text nests arrays and objects deeper than `limit`
// (brackets inside strings do not count). One pass, no recursion.
bool nests_deeper_than(std::string_view text, std::size_t limit);

// The parsed text, or a discarded value when it is not JSON or nests
// deeper than `max_depth`.
nlohmann::json parse_bounded(std::string_view text, std::size_t max_depth = kMaxDepth);

}  // namespace dorvex::json
