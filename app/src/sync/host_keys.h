#pragma once

#include <map>
#include <string>

#include "app_handle.h"
#include "docker/container.h"
#include "state_types.h"

namespace dorvex {

// The sandboxes whose host keys the program's known-hosts file lacks (ones
// an earlier version made, which filed none) get them, read through the
// engine as a creation reads them: one exec per such sandbox while it
// runs, tried again only once it was seen down. The caller holds the
// listed sandboxes' locks.
void learn_missing_host_keys(const AppState& state, const std::map<std::string, ContainerInfo>& listing);

// The keys of aliases that no Host block of the program, no record and no
// listed sandbox has any more go, each under its sandbox's lock (a command
// that holds it, a creation filing them, is left alone).
void forget_stale_host_keys(const AppHandle& app, const std::map<std::string, ContainerInfo>& listing);

}  // namespace dorvex
