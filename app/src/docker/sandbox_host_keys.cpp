/*
 * Reads a sandbox's public SSH host keys through the engine and files them under the sandbox's
 * alias with set_host_keys. The keys come either from the exec that also installs the user's key
 * or from a plain cat, and both ways read the same two files.
 */
#include "docker/sandbox_host_keys.h"

#include <iostream>

#include "docker/container.h"
#include "ssh_known_hosts.h"

namespace dorvex {

namespace {

const std::vector<std::string>& host_key_files() {
  static const std::vector<std::string> files = {"/etc/ssh/host_keys/ssh_host_ed25519_key.pub",
                                                 "/etc/ssh/host_keys/ssh_host_rsa_key.pub"};
  return files;
}

}  // namespace

std::vector<std::string> host_keys_args(const std::string& name) {
  std::vector<std::string> args = {"exec", name, "cat"};
  // exec takes the container's name first and the command after it, so the files have to come
  // last, as cat's arguments.
  args.insert(args.end(), host_key_files().begin(), host_key_files().end());
  return args;
}

std::vector<std::string> authorize_key_pinning_args(const std::string& name) {
  return authorize_key_printing_files_args(name, host_key_files());
}

Status learn_sandbox_host_keys(const std::string& name, const std::string& alias) {
  Result<std::string> keys = run_runtime_output(host_keys_args(name));
  // Returning before set_host_keys is what keeps the keys already filed.
  if (!keys) return std::move(keys).take_error();
  return set_host_keys(alias, *keys);
}

Status authorize_key_and_pin_host_keys(const std::string& name, const std::string& alias,
                                       const std::string& public_key) {
  Result<std::string> keys = authorize_key_printing_files(name, public_key, host_key_files());
  // An error here is the installation's, and the alias's filed keys are not touched.
  if (!keys) return std::move(keys).take_error();
  // None: the alias's old keys are forgotten.
  if (keys->empty()) std::cerr << "[host-keys] " << name << ": the host keys could not be read\n";
  return set_host_keys(alias, *keys);
}

}  // namespace dorvex
