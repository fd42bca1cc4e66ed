#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace dorvex {

// The engine command that prints a sandbox's public host keys (the image's
// SSH server keeps them in their own volume).
std::vector<std::string> host_keys_args(const std::string& name);

// Files the host keys of a sandbox that was just made as the only keys of
// its alias (ssh_known_hosts.h), read through the engine rather than over
// the network, so that the first login meets keys already known. When they
// cannot be read, the alias's old keys are forgotten all the same and the
// first login takes the keys it meets (the Host block accepts new keys);
// only a known-hosts file that cannot be written fails.
Status pin_sandbox_host_keys(const std::string& name, const std::string& alias);

// The key installation (authorize_key_in_container) and the pinning in one
// `exec`, for a sandbox whose SSH server answers: its host keys are made by
// then. The error is the installation's; keys that cannot be read are as
// above.
std::vector<std::string> authorize_key_pinning_args(const std::string& name);
Status authorize_key_and_pin_host_keys(const std::string& name, const std::string& alias,
                                       const std::string& public_key);

// The same for a sandbox that has none filed (one an earlier version made):
// keys that cannot be read leave the file as it is.
Status learn_sandbox_host_keys(const std::string& name, const std::string& alias);

}  // namespace dorvex
