#include "ssh_config_value.h"

#include "common/text.h"

namespace dorvex::ssh_value {
namespace {

Error refuse(std::string_view what, std::string_view why) {
  return fail("Cannot write the SSH Host entry: the " + std::string(what) + " " + std::string(why));
}

// C0 controls, DEL, C1 controls and the Unicode line and paragraph
// separators; any of them could end the line or smuggle in a directive.
bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (b == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
    if (b == 0xE2 && next == 0x80 && i + 2 < s.size()) {
      const auto third = static_cast<unsigned char>(s[i + 2]);
      if (third == 0xA8 || third == 0xA9) return true;
    }
  }
  return false;
}

// The checks every value shares. A double quote cannot be written: ssh's
// documented syntax has no escape for it, and the escapes newer clients
// accept are read literally by older ones.
Status check_common(std::string_view what, std::string_view v) {
  if (v.empty()) return refuse(what, "is empty");
  if (!text::is_valid_utf8(v)) return refuse(what, "is not valid UTF-8");
  if (has_control(v)) return refuse(what, "contains a line break or another control character");
  if (text::contains(v, "\"")) return refuse(what, "contains a double quote, which ssh cannot read back");
  return {};
}

// Newer clients treat "\\" and "\'" as escapes, older ones do not, so a
// backslash has no spelling that every client reads the same way.
Status check_no_backslash(std::string_view what, std::string_view v) {
  if (text::contains(v, "\\")) return refuse(what, "contains a backslash, which ssh clients read differently");
  return {};
}

// A blank or tab splits the argument, a single quote opens a quoted part,
// '#' at the start of a word begins a comment, and older clients split at
// '='.
bool needs_quotes(std::string_view v) { return v.find_first_of(" '#=") != std::string_view::npos; }

std::string spelled(std::string_view v) {
  if (needs_quotes(v)) return "\"" + std::string(v) + "\"";
  return std::string(v);
}

std::string double_percent(std::string_view v) { return text::replace_all(v, "%", "%%"); }

}  // namespace

Result<std::string> alias(std::string_view v) {
  constexpr std::string_view what = "Host alias";
  if (Status s = check_common(what, v); !s) return std::move(s).take_error();
  if (Status s = check_no_backslash(what, v); !s) return std::move(s).take_error();
  // Quoting the alias would not help: blanks separate Host patterns, and
  // ssh refuses such a name on its command line anyway.
  if (needs_quotes(v) || text::trim(v).size() != v.size()) {
    return refuse(what, "cannot contain white space, quotes, '#' or '='");
  }
  return std::string(v);
}

Result<std::string> host(std::string_view v) {
  constexpr std::string_view what = "host name";
  if (Status s = check_common(what, v); !s) return std::move(s).take_error();
  if (Status s = check_no_backslash(what, v); !s) return std::move(s).take_error();
  // HostName expands %-tokens (an IPv6 zone such as fe80::1%eth0).
  return spelled(double_percent(v));
}

Result<std::string> user(std::string_view v) {
  constexpr std::string_view what = "user name";
  if (Status s = check_common(what, v); !s) return std::move(s).take_error();
  if (Status s = check_no_backslash(what, v); !s) return std::move(s).take_error();
  return spelled(v);
}

Result<std::string> key_path(std::string_view v) {
  constexpr std::string_view what = "key path";
  const std::string path = text::replace_all(v, "\\", "/");
  if (Status s = check_common(what, path); !s) return std::move(s).take_error();
  // IdentityFile expands ${NAME} from the environment and has no escape
  // for it.
  if (text::contains(path, "${")) return refuse(what, "contains \"${\", which ssh would expand");
  return spelled(double_percent(path));
}

}  // namespace dorvex::ssh_value
