#pragma once

#include <string>

#include "app_handle.h"
#include "common/result.h"

namespace dorvex {

// Installs the sandbox's public key (its stored key path, else the default
// key pair's) into the running sandbox user's authorized keys once more.
// Key lines already there are not added again. Nothing on the host changes.
Status reauthorize_vm(const AppHandle& app, const std::string& name);

}  // namespace dorvex
