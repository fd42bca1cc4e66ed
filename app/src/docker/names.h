#pragma once

#include <string>
#include <string_view>

namespace dorvex {

inline constexpr const char* kDefaultSandboxName = "dorvex-halvik";

// 1 to 63 bytes of ASCII letters, digits, "_", "-" and ".", the first an
// ASCII letter or digit (a leading "-" would read as an engine option).
bool is_valid_sandbox_name(std::string_view name);

// The refusal of a name that breaks that rule.
inline constexpr const char* kInvalidSandboxNameMessage =
    "Tên sandbox không hợp lệ. Chỉ dùng chữ, số, dấu gạch dưới (_), gạch nối (-) và dấu chấm (.); không có "
    "khoảng trắng.";

// The refusal of a sandbox that has no container (any more).
std::string sandbox_gone_message(std::string_view name);

// The text without one trailing hyphen-and-digits suffix.
std::string_view strip_numeric_suffix(std::string_view text);

}  // namespace dorvex
