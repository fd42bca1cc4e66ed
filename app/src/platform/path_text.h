#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dorvex::platform {

// Paths and their text. The program keeps every path as UTF-8 text; these
// two are the only way between that text and std::filesystem::path. On
// Linux they change nothing. On Windows the path holds UTF-16, and the
// library's own narrow conversions (path(std::string), path.string()) do not
// read the text as UTF-8: a path made that way names another file.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace dorvex::platform
