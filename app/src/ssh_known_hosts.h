#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

// The host keys of the sandboxes, in a known-hosts file of the program's
// own that only the program's Host blocks name. A sandbox's keys are filed
// under a name made from its alias (HostKeyAlias), not under its loopback
// port: a port passes from one sandbox to another over time, and a heal
// moves a sandbox to another port with the same keys. The user's own
// known_hosts is never read or written.
namespace dorvex {

// `dorvex_halvik_known_hosts` beside the SSH client configuration.
std::filesystem::path known_hosts_path();

// The name the alias's keys are filed under: the alias with every byte but
// a lower-case ASCII letter, a digit, '.', '_' and '-' written as '+' and
// two hex digits (ssh compares these names without regard to case, and
// two sandboxes may differ only in case), then ".dorvex-halvik", so that no
// host of a system-wide known-hosts file has it.
std::string host_key_alias(std::string_view alias);

// The known-hosts text without the lines of this name, and with the lines
// of `from` filed under `to` instead (the lines of `to` dropped first).
std::string known_hosts_without(std::string_view text, std::string_view name);
std::string known_hosts_renamed(std::string_view text, std::string_view from, std::string_view to);

// Files the public keys (lines "type base64 [comment]", as a key's .pub file
// holds them; other lines are passed over) as the alias's only keys: none
// forgets them, so that ssh takes the keys it meets next.
Status set_host_keys(std::string_view alias, std::string_view public_keys);
Status forget_host_keys(std::string_view alias);

// The aliases whose keys the file holds (each name read back into its
// alias; names of another form are passed over). No file holds none.
Result<std::vector<std::string>> filed_host_key_aliases();
// The alias a name of host_key_alias's form was made from.
std::optional<std::string> alias_of_host_key_name(std::string_view name);

// The keys of a renamed sandbox follow it to its new alias.
Status move_host_keys(std::string_view from, std::string_view to);

}  // namespace dorvex
