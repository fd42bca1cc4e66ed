#include "ssh_config_client.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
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

// Whether the client's answer for a name the text never mentions depends on
// the text alone: no Include (other files, which may change) and no Match
// (which may run a command or ask the network). The word anywhere counts,
// so that no spelling of the keyword slips by.
bool answer_follows_text(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  return lower.find("include") == std::string::npos && lower.find("match") == std::string::npos;
}

// The client's answers that depend on nothing but a text (and the client
// itself, and the user it runs as): kept for the process, by that text.
// The lines are those for kUnusedName, which each caller reads as its name.
class KeptAnswers {
 public:
  std::optional<std::set<std::string>> get(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto it = answers_.find(key);
    if (it == answers_.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& key, const std::set<std::string>& lines) {
    std::lock_guard lock(mutex_);
    // A user edits the file now and then: a few texts are enough.
    if (answers_.size() >= 16) answers_.clear();
    answers_[key] = lines;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::set<std::string>> answers_;
};

KeptAnswers& kept_answers() {
  static KeptAnswers k;
  return k;
}

std::set<std::string> read_as(const std::set<std::string>& unused_lines, std::string_view name) {
  std::set<std::string> out;
  // Trimmed again: an empty name leaves a line's value empty, as the
  // client's own answer for it is trimmed.
  for (const std::string& line : unused_lines) {
    out.insert(text::ascii_lower(text::trim(text::replace_all(line, kUnusedName, name))));
  }
  return out;
}

// resolved_lines(file, name, kUnusedName) for a file holding `text`, kept
// when the answer follows the text alone.
std::optional<std::set<std::string>> unused_name_lines(const std::filesystem::path& file, std::string_view text,
                                                       std::string_view name) {
  const bool keep = answer_follows_text(text);
  const std::string key = std::string(text) + '\0' + (std::getenv("HOME") ? std::getenv("HOME") : "");
  if (keep) {
    if (auto kept = kept_answers().get(key)) return read_as(*kept, name);
  }
  auto lines = resolved_lines(file, kUnusedName, kUnusedName);
  if (!lines) return std::nullopt;
  if (keep) kept_answers().put(key, *lines);
  return read_as(*lines, name);
}

// Whether every name resolves alike under the text, but for its own
// expansions: no Host section (the word anywhere, "HostName" included),
// and the answer follows the text alone. The name's answer is then the
// unused name's, read as the name.
bool names_resolve_alike(std::string_view text) {
  return answer_follows_text(text) && text::ascii_lower(text).find("host") == std::string::npos;
}

}  // namespace

std::optional<bool> resolves_to_users(std::string_view user_text, std::string_view name) {
  // No setting of the text can be the name's alone.
  if (names_resolve_alike(user_text)) return false;
  Result<std::filesystem::path> dir = platform::create_private_temp_dir("dorvex-ssh-check-");
  if (!dir) return std::nullopt;
  const std::filesystem::path users = *dir / "config";
  const std::filesystem::path empty = *dir / "empty";
  std::optional<bool> answer;
  if (platform::write_new_file(users, user_text, 0600) && platform::write_new_file(empty, "", 0600)) {
    // A line of the name's that neither a name the text never mentions nor
    // the client's defaults have: a setting of the user's. One the name
    // lacks (a "Host * !name") gives it nothing of the user's.
    // The two answers for the unused name (against the user's text, and
    // the client's defaults against an empty one) are asked once per text.
    const auto named = resolved_lines(users, name, name);
    const auto unused = named ? unused_name_lines(users, user_text, name) : std::nullopt;
    const auto defaults = unused ? unused_name_lines(empty, "", name) : std::nullopt;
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
