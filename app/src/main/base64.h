#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace dorvex {

// Standard Base64 with padding; anything else (white space, the URL-safe
// alphabet, a missing pad) is refused.
Result<std::string> base64_decode(std::string_view text);

}  // namespace dorvex
