/*
 * Converts with win32::widen and win32::narrow, because path.native() is a wide string on Windows.
 */
#include "platform/path_text.h"

#include "platform/win32.h"

namespace dorvex::platform {

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(win32::widen(utf8)); }

std::string path_to_utf8(const std::filesystem::path& path) { return win32::narrow(path.native()); }

}  // namespace dorvex::platform
