#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "platform/file_lock.h"

namespace dorvex {

// One sandbox's recreation, held across processes: a lock file in the
// program's data folder that every instance of the program takes for the
// whole recreation (beside this process's own sandbox lock). A killed
// process lets go of it with its last descriptor, so a backup whose
// sandbox nobody holds this way is one that no recreation is working on.
Result<platform::FileLock> lock_recreation(const std::string& name);
// None while another recreation (of any process) holds it.
Result<std::optional<platform::FileLock>> try_lock_recreation(const std::string& name);

}  // namespace dorvex
