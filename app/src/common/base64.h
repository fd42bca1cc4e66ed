#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace dorvex {

// Standard Base64 with padding; anything else (white space, the URL-safe
// alphabet, a missing pad) is refused.
Result<std::string> base64_decode(std::string_view text);

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace dorvex
