#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/result.h"

namespace dorvex {

inline constexpr std::size_t kContextStackBytes = 8u * 1024 * 1024;

// Runs `work` on a thread of its own with an 8 MiB stack, named `name`,
// and waits for it. Fails with "unable to create thread with 8MiB stack: "
// and the system's reason when the thread cannot be made.
Status run_on_big_stack(const std::string& name, const std::function<void()>& work);

}  // namespace dorvex
