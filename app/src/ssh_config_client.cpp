#include "ssh_config_client.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <set>

#include "common/text.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace dorvex::ssh_client {
namespace {

// A name no one's configuration names, without a dot or a dash that a
// pattern such as "*.*" might meet while the sandbox's name does not.
constexpr std::string_view kUnusedName = "dorvexhalvikunusedname";

// A user's Match exec may run anything; past this the answer is dropped.
constexpr std::chrono::seconds kTimeLimit{5};

// `ssh -G` of one name against the file: its lines in lower case, each
// `placeholder` in them read as `name`; none when the client did not
// answer. CanonicalizeHostname is turned off on the command line (it wins
// over the file), so no name is looked up on the network.
std::optional<std::set<std::string>> resolved_lines(const std::filesystem::path& file, std::string_view name,
                                                    std::string_view placeholder) {
  BlockingCommand cmd;
  cmd.program = "ssh";
  cmd.args = {"-G", "-F", platform::path_to_utf8(file), "-o", "CanonicalizeHostname=no", "--", std::string(placeholder)};
  RunOptions options;
  options.deadline = kTimeLimit;
  options.max_output = std::size_t{1} << 20;
  const RunResult r = run_blocking(cmd, options);
  if (!r || !r.output().success()) return std::nullopt;
  std::set<std::string> lines;
  for (std::string_view line : text::lines(r.output().out)) {
    line = text::trim(line);
    // ControlPath's %C is a hash of the host name. The client prints the
    // name as given or lowercased.
    if (line.empty() || line.rfind("controlpath ", 0) == 0) continue;
    lines.insert(text::ascii_lower(text::replace_all(line, placeholder, name)));
  }
  return lines;
}

}  // namespace

std::optional<bool> resolves_to_users(std::string_view user_text, std::string_view name) {
  Result<std::filesystem::path> dir = platform::create_private_temp_dir("dorvex-ssh-check-");
  if (!dir) return std::nullopt;
  const std::filesystem::path users = *dir / "config";
  const std::filesystem::path empty = *dir / "empty";
  std::optional<bool> answer;
  if (platform::write_new_file(users, user_text, 0600) && platform::write_new_file(empty, "", 0600)) {
    // A line of the name's that neither a name the text never mentions nor
    // the client's defaults have: a setting of the user's. One the name
    // lacks (a "Host * !name") gives it nothing of the user's.
    const auto named = resolved_lines(users, name, name);
    const auto unused = named ? resolved_lines(users, name, kUnusedName) : std::nullopt;
    const auto defaults = unused ? resolved_lines(empty, name, name) : std::nullopt;
    if (defaults) {
      answer = std::any_of(named->begin(), named->end(),
                           [&](const std::string& line) { return !unused->count(line) && !defaults->count(line); });
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(*dir, ec);
  return answer;
}

}  // namespace dorvex::ssh_client
