#pragma once

#include <optional>
#include <string>

#include "app_handle.h"
#include "common/result.h"
#include "state_types.h"

namespace dorvex {

// Shares a host folder into the sandbox: the container is recreated on its
// port with its current shared folders, less any on the same mount point,
// plus this one; then the stored record follows (one entry per host folder
// and per mount point). `vm_path` none or empty: the default mount point.
Result<SharedFolder> add_shared_folder(const AppHandle& app, const std::string& name, const std::string& host_path,
                                       const std::optional<std::string>& vm_path);

// Takes the shared folder on `vm_path` away: the container is recreated
// without it (also when it had none there), then the stored record follows.
Status remove_shared_folder(const AppHandle& app, const std::string& name, const std::string& vm_path);

}  // namespace dorvex
