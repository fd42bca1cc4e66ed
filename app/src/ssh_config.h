#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace dorvex {

// The user's SSH client configuration: `.ssh/config` in the profile folder
// (followed at call time), or the relative `.ssh/config` when no profile
// folder can be named.
std::filesystem::path ssh_config_path();

// The text without every block of `alias`. A block starts at a line that,
// after leading white space, begins with "Host " and whose rest, trimmed,
// equals the alias byte for byte; it runs to the next line at which ssh
// starts a section (Host or Match, in any case). Lines are rejoined with LF,
// CR LF becoming LF.
std::string strip_host_block(std::string_view text, std::string_view alias);

// Writes the alias's Host block, replacing any earlier block of it: just
// before the first section that applies to every host ("Host *",
// "Match all"), where ssh would otherwise take that section's values first,
// else at the end. Values that ssh could not read back as given (control
// characters, double quotes, ...) are refused before anything is written.
Status upsert_host_entry(std::string_view alias, std::string_view host, std::optional<std::uint16_t> port,
                         std::string_view user, std::string_view key_path);

// Refuses, as upsert_host_entry would, a host, user or key path it could
// not write, and a configuration it could not read; writes nothing. For a
// caller that must know before it makes anything that the block can be
// written later (the alias is its own, checked by its own rule).
Status check_host_entry(std::string_view host, std::string_view user, std::string_view key_path);

// Takes the alias's blocks out of the configuration; no file is no error.
Status remove_host_entry(std::string_view alias);

}  // namespace dorvex
