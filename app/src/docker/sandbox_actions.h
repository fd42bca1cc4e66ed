#pragma once

#include <string>

#include "app_handle.h"
#include "common/result.h"

namespace dorvex {

// One lifecycle action on a sandbox, by its exact word: "stop", "start"
// (with a port heal when its host port was taken), "restart", "delete" or
// "remove" (the container and its two volumes), "purge" (nothing). Any
// other word fails with "Unsupported action: {word}". The name is checked
// first, then the engine; "purge" and unknown words run no engine command
// beyond the probe. Holds the sandbox's lock for the action's engine work
// and refuses a container that does not carry the program's label.
Status sandbox_action(const std::string& name, const std::string& action);

// The same, for a caller that holds the sandbox's lock already.
Status sandbox_action_locked(const std::string& name, const std::string& action);

// Deletes a sandbox whole: its container and volumes, its state record and
// its Host block (whose removal may fail silently).
Status remove_vm(const AppHandle& app, const std::string& name);

}  // namespace dorvex
