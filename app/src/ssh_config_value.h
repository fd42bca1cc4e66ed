#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace dorvex::ssh_value {

// How one value of a Host block is written so that ssh reads it back
// exactly: refused when no spelling would do, quoted when it holds a
// character that would cut or end the argument, `%` doubled where ssh
// expands tokens.
Result<std::string> alias(std::string_view value);
Result<std::string> host(std::string_view value);
Result<std::string> user(std::string_view value);
Result<std::string> key_path(std::string_view value);  // backslashes become forward slashes

}  // namespace dorvex::ssh_value
