#include "platform/command_line.h"

namespace dorvex::platform {

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is escaped, then the quote itself.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote would escape it.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::optional<std::string> windows_command_line(const std::string& program, const std::vector<std::string>& args) {
  if (program.find('\0') != std::string::npos) return std::nullopt;
  std::string line = quote_windows_argument(program);
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return std::nullopt;
    line += ' ';
    line += quote_windows_argument(a);
  }
  return line;
}

}  // namespace dorvex::platform
