#pragma once

#include <string>

#include "app_handle.h"
#include "common/result.h"

namespace dorvex {

// Gives the sandbox `name` the name `new_name` (trimmed): its container,
// its record (name and alias) and its Host block. Nothing is rolled back
// once the container has been renamed. The same name is a no-op.
Status rename_vm(const AppHandle& app, const std::string& name, const std::string& new_name);

}  // namespace dorvex
