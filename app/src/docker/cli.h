#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docker/runtime.h"
#include "platform/host.h"
#include "platform/process.h"

namespace dorvex {

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// --- The rules, as pure functions of the host's facts -----------------------

// Replaces each %NAME% by the variable's value (nothing when unset); an
// unterminated reference is kept as it stands. Values are not expanded again.
std::string expand_percent_vars(std::string_view text, const EnvLookup& lookup);

// The folders named by the `Path` values in the output of
// `reg query <key> /v Path`, expanded.
std::vector<std::string> reg_output_path_dirs(std::string_view output_text, const EnvLookup& lookup);

// The child's PATH with the engines' folders put in front of the missing
// ones; none when nothing is missing (the environment stays untouched).
std::optional<std::string> path_with_engine_folders(std::string_view old_path, char list_separator,
                                                    const std::vector<std::string>& folders);

// A file named `file_name` (any ASCII letter case) in `folder` or up to
// `depth` levels of subfolders below it; links and junctions are neither
// matched nor entered.
std::optional<std::string> find_exe_in_tree(const platform::Host& host, const std::string& folder,
                                            const std::string& file_name, unsigned depth);

// The first line of a helper's output, trimmed; none for no output, no
// line or an empty first line.
std::optional<std::string> first_output_line(const std::optional<std::string>& output, bool latin1);

// Console output where each byte is one character (ISO-8859-1), as UTF-8.
std::string decode_console_bytes(std::string_view bytes);

// The install folders tried for a runtime, in order, duplicates kept.
std::vector<std::string> install_folders(const platform::Host& host, Runtime r);

// --- Resolution and command building ----------------------------------------

// The runtime's executable: fixed places, install folders, the registry's
// PATH values, then `where`. Never fails; nothing is cached.
std::optional<std::string> resolve_cli_path(Runtime r);
std::optional<std::string> resolve_cli_path(const platform::Host& host, Runtime r);

// First answer of `where` for the bare program name.
std::optional<std::string> where_cli(const std::string& name);

// The command every engine command of the runtime starts from: the
// resolved program (or the bare name), no console window, the engines'
// folders in PATH.
EngineCommand cli_command(Runtime r);
// cli_command for the runtime chosen once per process.
EngineCommand runtime_command();

// Puts the engines' folders in front of the command's PATH when missing.
void extend_path_env(ProcessSpec& cmd);
// A blocking command for a helper program: no console window, PATH step.
BlockingCommand hidden_command(const std::string& program);

}  // namespace dorvex
