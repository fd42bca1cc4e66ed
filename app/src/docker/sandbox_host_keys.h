#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace dorvex {

// The engine command that prints a sandbox's public host keys (the image's
// SSH server keeps them in their own volume).
std::vector<std::string> host_keys_args(const std::string& name);

// Installs the public key (authorize_key_in_container) in a sandbox that was
// just made and whose SSH server answers, and in the same `exec` reads its
// host keys, made by then, which it files as the only keys of its alias
// (ssh_known_hosts.h): read through the engine rather than over the network,
// so that the first login meets keys already known. The error is the
// installation's. When the keys cannot be read, the alias's old keys are
// forgotten all the same and the first login takes the keys it meets (the
// Host block accepts new keys); a known-hosts file that cannot be written
// fails.
std::vector<std::string> authorize_key_pinning_args(const std::string& name);
Status authorize_key_and_pin_host_keys(const std::string& name, const std::string& alias,
                                       const std::string& public_key);

// Reads (host_keys_args) and files the host keys of a sandbox that has none
// filed (one an earlier version made): keys that cannot be read leave the
// file as it is.
Status learn_sandbox_host_keys(const std::string& name, const std::string& alias);

}  // namespace dorvex
