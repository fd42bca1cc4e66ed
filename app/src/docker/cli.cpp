/*
 * Locates the executable of a container runtime on the host and builds the commands that start it
 * without a console window. resolve_cli_path tries known places first and searches later; the
 * first existing file wins, so the order of its steps decides which of several installations is
 * used. cli_command repeats that search for each command it builds, then lets extend_path_env
 * adjust the child's PATH.
 */
#include "docker/cli.h"

#include "common/text.h"
#include "docker/engine_query.h"
#include "detect.h"

namespace dorvex {
namespace {

// Each inner list is one path below a base folder, split into segments for join_all; the outer
// order is the order of the tries.
const std::vector<std::vector<std::string>>& install_subfolders(Runtime r) {
  static const std::vector<std::vector<std::string>> docker = {{"Docker", "Docker"}, {"Docker"}};
  static const std::vector<std::vector<std::string>> podman = {
      {"RedHat", "Podman"}, {"Podman"}, {"Programs", "RedHat", "Podman"}, {"Programs", "Podman"}};
  return r == Runtime::Docker ? docker : podman;
}

// In a 32-bit process ProgramFiles names the x86 folder and ProgramW6432 the 64-bit one; in a
// 64-bit process the two agree, which is one source of duplicates.
const char* const kBaseFolderVars[] = {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)", "LOCALAPPDATA"};
// The user's value comes before the machine's. Both can hold folders that an installer added after
// this process got its environment.
const char* const kRegistryKeys[] = {
    "HKCU\\Environment", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"};

std::string join_all(const platform::Host& host, std::string dir, const std::vector<std::string>& parts) {
  for (const auto& p : parts) dir = host.join(dir, p);
  return dir;
}

EnvLookup host_lookup(const platform::Host& host) {
  return [&host](const std::string& name) { return host.env(name); };
}

std::optional<std::string> where_cli(const platform::Host& host, const std::string& name) {
  return first_output_line(host.where(name, true), false);
}

}  // namespace

// With A set to C:\x, the text "%A%\bin;50%" becomes "C:\x\bin;50%": the first pair is replaced,
// and the last percent sign has no partner and stays.
std::string expand_percent_vars(std::string_view text, const EnvLookup& lookup) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t open = text.find('%', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, open - pos));
    const size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      return out;
    }
    if (auto value = lookup(std::string(text.substr(open + 1, close - open - 1)))) out.append(*value);
    pos = close + 1;
  }
}

// A line such as "Path REG_EXPAND_SZ %A%\bin;D:\t" yields two folders; lines without a REG_ type
// word, such as the key's own heading, are passed over.
std::vector<std::string> reg_output_path_dirs(std::string_view output_text, const EnvLookup& lookup) {
  std::vector<std::string> out;
  for (std::string_view line : text::lines(output_text)) {
    const size_t marker = line.find("REG_");
    if (marker == std::string_view::npos) continue;
    std::string_view rest = line.substr(marker);
    // Skip the value-type word.
    size_t i = 0;
    while (i < rest.size() && !text::is_unicode_space(static_cast<unsigned char>(rest[i]))) ++i;
    rest = text::trim(rest.substr(i));
    for (std::string_view piece : text::split(rest, ';')) {
      piece = text::trim(piece);
      if (piece.empty()) continue;
      // Expansion follows the split, so a variable whose value holds a semicolon still gives a
      // single entry.
      out.push_back(expand_percent_vars(piece, lookup));
    }
  }
  return out;
}

// Folders are compared as exact text, so another letter case or a trailing slash counts as
// missing. With ":" as separator, the old path "/usr/bin" and the folders /usr/bin and /opt/x give
// "/opt/x:/usr/bin".
std::optional<std::string> path_with_engine_folders(std::string_view old_path, char list_separator,
                                                    const std::vector<std::string>& folders) {
  const auto elements = text::split(old_path, list_separator);
  std::vector<std::string> missing;
  for (const auto& folder : folders) {
    bool present = false;
    for (std::string_view e : elements) present = present || e == folder;
    if (!present) missing.push_back(folder);
  }
  if (missing.empty()) return std::nullopt;
  std::string prefix = text::join(missing, std::string(1, list_separator));
  // A separator after the prefix would leave an empty element, which POSIX systems read as the
  // current directory.
  if (old_path.empty()) return prefix;
  return prefix + list_separator + std::string(old_path);
}

std::optional<std::string> find_exe_in_tree(const platform::Host& host, const std::string& folder,
                                            const std::string& file_name, unsigned depth) {
  const auto entries = host.list_dir(folder);
  if (!entries) return std::nullopt;
  std::vector<std::string> subfolders;
  for (const auto& e : *entries) {
    if (e.is_name_surrogate || !e.name) continue;
    if (e.is_dir) {
      subfolders.push_back(*e.name);
    } else if (text::iequals_ascii(*e.name, file_name)) {
      return host.join(folder, *e.name);
    }
  }
  // With depth 2 the folder, its subfolders and theirs are listed. Returning here also keeps the
  // unsigned depth - 1 from wrapping around.
  if (depth == 0) return std::nullopt;
  for (const auto& sub : subfolders) {
    if (auto hit = find_exe_in_tree(host, host.join(folder, sub), file_name, depth - 1)) return hit;
  }
  return std::nullopt;
}

std::optional<std::string> first_output_line(const std::optional<std::string>& output, bool latin1) {
  if (!output) return std::nullopt;
  const std::string decoded = latin1 ? decode_console_bytes(*output) : text::decode_utf8_lossy(*output);
  const auto all = text::lines(decoded);
  if (all.empty()) return std::nullopt;
  const auto first = text::trim(all.front());
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

std::string decode_console_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // 0xE9 becomes 0xC3 0xA9: the top two bits go into the lead byte, the low six into the
      // second.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::vector<std::string> install_folders(const platform::Host& host, Runtime r) {
  std::vector<std::string> out;
  for (const char* var : kBaseFolderVars) {
    const auto base = host.env(var);
    if (!base) continue;
    for (const auto& sub : install_subfolders(r)) out.push_back(join_all(host, *base, sub));
  }
  if (const auto local = host.env("LOCALAPPDATA")) {
    out.push_back(join_all(host, *local, {"Microsoft", "WinGet", "Links"}));
    out.push_back(join_all(host, *local, {"Microsoft", "WinGet", "Packages"}));
  }
  return out;
}

std::optional<std::string> resolve_cli_path(const platform::Host& host, Runtime r) {
  for (const auto& candidate : host.fixed_candidates(r)) {
    if (host.is_existing_file(candidate)) return candidate;
  }

  const std::string exe = host.executable_file_name(r);
  for (const auto& folder : install_folders(host, r)) {
    // These direct places settle which copy wins when a folder holds several; the tree search
    // after them also finds other subfolders and letter cases. One folder is finished before the
    // next is tried.
    for (const std::vector<std::string>& sub :
         {std::vector<std::string>{}, {"bin"}, {"resources", "bin"}}) {
      const std::string candidate = host.join(join_all(host, folder, sub), exe);
      if (host.is_existing_file(candidate)) return candidate;
    }
    if (auto hit = find_exe_in_tree(host, folder, exe, 2)) return hit;
  }

  std::vector<std::string> registry_dirs;
  for (const char* key : kRegistryKeys) {
    if (auto output = host.registry_path_query(key)) {
      for (auto& dir : reg_output_path_dirs(text::decode_utf8_lossy(*output), host_lookup(host))) {
        registry_dirs.push_back(std::move(dir));
      }
    }
  }
  for (const auto& dir : registry_dirs) {
    const std::string candidate = host.join(dir, exe);
    if (host.is_existing_file(candidate)) return candidate;
  }

  if (auto path = where_cli(host, bare_program_name(r))) return path;
  return std::nullopt;
}

std::optional<std::string> resolve_cli_path(Runtime r) { return resolve_cli_path(platform::host(), r); }

std::optional<std::string> where_cli(const std::string& name) { return where_cli(platform::host(), name); }

// Starts from this process's PATH, not from one already set on cmd, which would be replaced when a
// folder is missing.
void extend_path_env(ProcessSpec& cmd) {
  const auto& host = platform::host();
  const std::string old_path = host.env("PATH").value_or("");
  if (auto updated = path_with_engine_folders(old_path, host.path_list_separator(), host.engine_path_folders())) {
    cmd.set_env("PATH", *updated);
  }
}

EngineCommand cli_command(Runtime r) {
  EngineCommand cmd;
  // With the bare name the search is left to the start of the command, so an unresolved runtime
  // shows up as a failed run, not here.
  cmd.program = resolve_cli_path(r).value_or(bare_program_name(r));
  cmd.creation_flags = CREATE_NO_WINDOW;
  extend_path_env(cmd);
  cmd.kill_on_abandon = false;
  cmd.time_limit = engine_command_limit(EngineWork::Short);
  return cmd;
}

EngineCommand runtime_command() { return cli_command(chosen_runtime()); }

BlockingCommand hidden_command(const std::string& program) {
  BlockingCommand cmd;
  cmd.program = program;
  cmd.creation_flags = CREATE_NO_WINDOW;
  extend_path_env(cmd);
  return cmd;
}

}  // namespace dorvex
