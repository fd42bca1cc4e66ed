#pragma once

#include <string_view>

#include "main/permissions.h"

namespace dorvex {

// The packaged page lives at dorvex://dorvex.localhost/: a scheme of the
// program's own on a fixed host, so that no outside page can share its
// origin.
inline constexpr std::string_view kAppScheme = "dorvex";
inline constexpr std::string_view kAppHost = "dorvex.localhost";

// Local only for exactly the program's origin (no port, no user part).
// `port` is -1 when the address has none.
inline OriginKind classify_origin(std::string_view scheme, std::string_view host, int port, bool has_user) {
  const bool own = scheme == kAppScheme && host == kAppHost && port == -1 && !has_user;
  return own ? OriginKind::Local : OriginKind::Remote;
}

}  // namespace dorvex
