#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace dorvex {

// A key's `.pub` file is one line; a longer file is no public key.
inline constexpr std::size_t kMaxPublicKeyBytes = 16 * 1024;

// The one public key line that `text` holds ("<type> <base64> [comment]",
// a type sshd accepts, the key's own blob naming the same type), without
// its line end; otherwise why it is not one.
Result<std::string> public_key_line(std::string_view text);

// The public key line of the file at `path` (UTF-8), read to the bound;
// a refusal names the file and what is wrong with it.
Result<std::string> read_public_key(const std::string& path);

}  // namespace dorvex
