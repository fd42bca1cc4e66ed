#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

inline constexpr const char* kDefaultSandboxName = "dorvex-halvik";

// 1 to 63 bytes of ASCII letters, digits, "_", "-" and ".", the first an
// ASCII letter or digit (a leading "-" would read as an engine option),
// and not the form of a recreation's backup (below).
bool is_valid_sandbox_name(std::string_view name);
// The character rule alone.
bool has_sandbox_name_characters(std::string_view name);

// A recreation moves the sandbox's old container aside under
// "{sandbox}-preheal-{seconds}". Any instance of the program knows such a
// container by its name alone: no sandbox may have a name of that form.
struct BackupName {
  std::string sandbox;
  std::string stamp;  // the decimal digits
};
// The sandbox and time stamp of a name of the backup's form: the sandbox
// part keeps the character rule above, the stamp is one or more digits.
std::optional<BackupName> parse_backup_name(std::string_view name);
// Whether backup `a` was made after backup `b` (the stamps compared as
// numbers).
bool is_later_backup(const BackupName& a, const BackupName& b);

// The refusal of a name that breaks that rule.
inline constexpr const char* kInvalidSandboxNameMessage =
    "Tên sandbox không hợp lệ. Chỉ dùng chữ, số, dấu gạch dưới (_), gạch nối (-) và dấu chấm (.); không có "
    "khoảng trắng.";

// The refusal of a sandbox that has no container (any more).
std::string sandbox_gone_message(std::string_view name);

// The text without one trailing hyphen-and-digits suffix.
std::string_view strip_numeric_suffix(std::string_view text);

}  // namespace dorvex
