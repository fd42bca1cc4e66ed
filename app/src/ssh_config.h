#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace dorvex {

// The user's SSH client configuration: `.ssh/config` in the profile folder
// (followed at call time), or the relative `.ssh/config` when no profile
// folder can be named.
std::filesystem::path ssh_config_path();

// Whether the state file records a sandbox under the alias, with the key
// path given: then a block of the alias that an earlier version wrote and
// that names that key is the program's, whatever the user added to it or
// after it; the lines the user added are kept in the block written in its
// place.
enum class AliasRecord { Unrecorded, Recorded };

// Writes the alias's Host block, in place of the program's earlier block of
// it, first in the file with the program's other blocks (ssh_config_layout.h
// says why and how), the rest of the file byte for byte as it was. An alias
// that one of the user's own Host lines names, and of which the program has
// no block, is left to the user: nothing is written (the commands that
// would give a sandbox such a name refuse it first, check_host_alias).
// Values that ssh could not read back as given (control characters, double
// quotes, ...) are refused before anything is written.
Status upsert_host_entry(std::string_view alias, std::string_view host, std::optional<std::uint16_t> port,
                         std::string_view user, std::string_view key_path,
                         AliasRecord record = AliasRecord::Unrecorded);

// The same for several aliases, in this order, in one write of the file:
// what upsert_host_entry gives, called for each in turn. An entry whose
// values it would refuse ends the list there (the entries before it are
// written) with its error.
struct HostEntry {
  std::string alias, host;
  std::optional<std::uint16_t> port;
  std::string user, key_path;
  AliasRecord record = AliasRecord::Unrecorded;
};
Status upsert_host_entries(std::span<const HostEntry> entries);

// Writes the alias's block in place of the program's blocks of `from` (a
// sandbox the state file records with this key path) in one write, with the
// lines the user added to them; the alias's own block too, as
// upsert_host_entry would. An alias of the user's gets no block.
Status rename_host_entry(std::string_view from, std::string_view alias, std::string_view host,
                         std::optional<std::uint16_t> port, std::string_view user, std::string_view key_path);

// Refuses an alias that one of the user's own Host lines names, or that the
// user's configuration resolves to anything of the user's as the installed
// OpenSSH client reads it (its Include'd files, Match sections), with a text
// for the page; and a configuration it could not read. Writes nothing.
Status check_host_alias(std::string_view alias);

// Refuses, as upsert_host_entry would, a host, user or key path it could
// not write, and an alias as check_host_alias does; writes nothing. For a
// caller that must know before it makes anything that the block can be
// written later.
Status check_host_entry(std::string_view alias, std::string_view host, std::string_view user,
                        std::string_view key_path);

// Takes the program's blocks of the alias out of the configuration, with the
// lines the user added to them, and the program's "Host *" line with the
// last of them, so that the user's text is what remains; a user's block of
// that alias stays. `recorded_key`: the key path of the sandbox the state
// file records under the alias (AliasRecord). No file is no error.
Status remove_host_entry(std::string_view alias, std::optional<std::string_view> recorded_key = std::nullopt);

// The ports that the program's blocks name, whichever sandbox they are of.
Result<std::set<std::uint16_t>> program_host_ports();
// The aliases of the program's blocks, in the order of the file.
Result<std::vector<std::string>> program_host_aliases();

}  // namespace dorvex
