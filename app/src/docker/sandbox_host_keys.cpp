#include "docker/sandbox_host_keys.h"

#include <iostream>

#include "docker/container.h"
#include "ssh_known_hosts.h"

namespace dorvex {

std::vector<std::string> host_keys_args(const std::string& name) {
  return {"exec", name, "cat", "/etc/ssh/host_keys/ssh_host_ed25519_key.pub", "/etc/ssh/host_keys/ssh_host_rsa_key.pub"};
}

Status learn_sandbox_host_keys(const std::string& name, const std::string& alias) {
  Result<std::string> keys = run_runtime_output(host_keys_args(name));
  if (!keys) return std::move(keys).take_error();
  return set_host_keys(alias, *keys);
}

Status pin_sandbox_host_keys(const std::string& name, const std::string& alias) {
  Result<std::string> keys = run_runtime_output(host_keys_args(name));
  if (!keys) {
    std::cerr << "[host-keys] " << name << ": " << keys.error() << "\n";
    keys = std::string();  // none: the alias's old keys are forgotten
  }
  return set_host_keys(alias, *keys);
}

}  // namespace dorvex
