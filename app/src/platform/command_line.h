#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex::platform {

// One argument quoted so that the Windows C runtime (and
// CommandLineToArgvW) reads it back unchanged: left bare when it holds no
// blank, tab, newline, vertical tab or double quote and is not empty;
// otherwise in double quotes, each quote escaped with a backslash and the
// backslashes before a quote or the closing quote doubled.
std::string quote_windows_argument(std::string_view arg);

// The command line of a Windows process: the program, then each argument,
// quoted and joined by blanks. None when a part holds a NUL character,
// which a command line cannot carry.
std::optional<std::string> windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace dorvex::platform
