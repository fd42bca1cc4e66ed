#pragma once

#include "common/result.h"

namespace dorvex {

inline constexpr const char* kNoKiroMessage = "Không tìm thấy Kiro IDE trên máy này. Hãy cài Kiro trước.";

// Starts the IDE found first among its places, with no arguments and the
// environment unchanged, and does not wait for it. Fails when none is
// found, or with "Không mở được Kiro: <OS text>" when it cannot start.
Status launch_kiro();

}  // namespace dorvex
