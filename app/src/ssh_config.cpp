#include "ssh_config.h"

#include <vector>

#include "common/text.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "ssh_config_value.h"

namespace dorvex {
namespace {

// Sandbox commands and sync passes edit the file from several workers, and
// a second instance of the program may edit it too; each read-change-write
// cycle holds this guard (the process's lock and the lock file beside the
// configuration) so that none undoes another's change.
platform::FileGuard& config_guard() {
  static platform::FileGuard guard;
  return guard;
}

std::string_view trim_start(std::string_view s) {
  const std::string_view t = text::trim(s);
  if (t.empty()) return {};
  return s.substr(static_cast<size_t>(t.data() - s.data()));
}

std::string_view trim_end(std::string_view s) {
  const std::string_view t = text::trim(s);
  if (t.empty()) return {};
  return s.substr(0, static_cast<size_t>(t.data() - s.data()) + t.size());
}

// The alias of a Host line, or none for any other line. Only "Host" with
// this exact case and one blank counts.
std::optional<std::string_view> host_line_alias(std::string_view line) {
  constexpr std::string_view kHost = "Host ";
  const std::string_view rest = trim_start(line);
  if (rest.substr(0, kHost.size()) != kHost) return std::nullopt;
  return text::trim(rest.substr(kHost.size()));
}

// The keyword and the rest of a line at which ssh starts a new section:
// Host or Match in any case, followed by a blank, a tab or '='. Such a
// line is the user's (a Match section added below our block) and ends the
// block before it.
struct SectionLine {
  bool match = false;  // Match, else Host
  std::string_view rest;
};

std::optional<SectionLine> section_line(std::string_view line) {
  const std::string_view rest = trim_start(line);
  for (std::string_view keyword : {std::string_view("host"), std::string_view("match")}) {
    if (rest.size() > keyword.size() && text::iequals_ascii(rest.substr(0, keyword.size()), keyword)) {
      const char next = rest[keyword.size()];
      if (next == ' ' || next == '\t' || next == '=') {
        return SectionLine{keyword == "match", rest.substr(keyword.size() + 1)};
      }
    }
  }
  return std::nullopt;
}

bool starts_section(std::string_view line) { return section_line(line).has_value(); }

// The words of a section line's rest, split at blanks, tabs and commas.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',' || s[i] == '=')) ++i;
    const size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != ',') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Whether the section begun at this line applies to every host: "Host" with
// the pattern "*" and no negated pattern, or "Match all" (with "canonical"
// or "final" at most). ssh takes the first value it finds for each setting,
// so a sandbox block after such a section would lose its User and others.
bool starts_catch_all(std::string_view line) {
  const auto section = section_line(line);
  if (!section) return false;
  const std::vector<std::string_view> list = words(text::trim(section->rest));
  if (list.empty()) return false;
  if (!section->match) {
    bool star = false;
    for (std::string_view w : list) {
      if (w.front() == '!') return false;
      star = star || w == "*";
    }
    return star;
  }
  bool all = false;
  for (std::string_view w : list) {
    if (text::iequals_ascii(w, "all")) {
      all = true;
    } else if (!text::iequals_ascii(w, "canonical") && !text::iequals_ascii(w, "final")) {
      return false;
    }
  }
  return all;
}

// The configuration with the alias's block in place: the alias's old blocks
// taken out, the new one just before the first section that applies to
// every host, or last when there is none.
std::string with_block(std::string_view current, std::string_view alias, const std::string& block) {
  const std::string stripped = strip_host_block(current, alias);
  size_t catch_all = std::string::npos;
  for (size_t pos = 0; pos < stripped.size();) {
    const size_t end = stripped.find('\n', pos);
    const size_t next = end == std::string::npos ? stripped.size() : end + 1;
    if (starts_catch_all(std::string_view(stripped).substr(pos, next - pos))) {
      catch_all = pos;
      break;
    }
    pos = next;
  }
  const std::string_view text(stripped);
  std::string content(trim_end(text.substr(0, catch_all)));
  content += "\n" + block + "\n";
  if (catch_all != std::string::npos) {
    content += trim_end(text.substr(catch_all));
    content += "\n";
  }
  return content;
}

// The current text of the file; a missing file is empty. A file that cannot
// be read, or is not UTF-8, is reported and must then not be written.
Result<std::string> read_config(const std::filesystem::path& path) {
  if (!platform::exists(path)) return std::string();
  Result<std::string> bytes = platform::read_file(path);
  if (!bytes) return bytes;
  if (!text::is_valid_utf8(*bytes)) {
    return fail("The SSH configuration " + platform::path_to_utf8(path) + " is not UTF-8 text; it was left unchanged");
  }
  return bytes;
}

Status write_config(const std::filesystem::path& path, const std::string& content) {
  return platform::write_file_atomic(path, content, 0600);
}

}  // namespace

std::filesystem::path ssh_config_path() {
  const std::filesystem::path rel = std::filesystem::path(".ssh") / "config";
  if (auto home = platform::profile_dir()) return *home / rel;
  return rel;
}

std::string strip_host_block(std::string_view text, std::string_view alias) {
  std::string out;
  out.reserve(text.size());
  bool dropping = false;
  for (std::string_view line : text::lines(text)) {
    if (auto a = host_line_alias(line)) {
      dropping = *a == alias;
    } else if (starts_section(line)) {
      dropping = false;
    }
    if (dropping) continue;
    out.append(line);
    out.push_back('\n');
  }
  return out;
}

namespace {

struct BlockValues {
  std::string host, user, key_path;
};

// The values as the block writes them, or the refusal of one.
Result<BlockValues> block_values(std::string_view host, std::string_view user, std::string_view key_path) {
  Result<std::string> h = ssh_value::host(host);
  if (!h) return std::move(h).take_error();
  Result<std::string> u = ssh_value::user(user);
  if (!u) return std::move(u).take_error();
  Result<std::string> k = ssh_value::key_path(key_path);
  if (!k) return std::move(k).take_error();
  return BlockValues{std::move(*h), std::move(*u), std::move(*k)};
}

// The alias's block as written, or the refusal of a value.
Result<std::string> host_block(std::string_view alias, std::string_view host, std::optional<std::uint16_t> port,
                               std::string_view user, std::string_view key_path) {
  Result<std::string> a = ssh_value::alias(alias);
  if (!a) return std::move(a).take_error();
  Result<BlockValues> v = block_values(host, user, key_path);
  if (!v) return std::move(v).take_error();
  // ssh rejects the whole file, not just this block, over "Port 0".
  if (port && *port == 0) return fail("Cannot write the SSH Host entry: port 0 is not a valid SSH port");

  std::string block = "Host " + *a + "\n";
  block += "    HostName " + v->host + "\n";
  if (port) block += "    Port " + std::to_string(*port) + "\n";
  block += "    User " + v->user + "\n";
  block += "    IdentityFile " + v->key_path + "\n";
  block += "    IdentitiesOnly yes\n";
  block += "    StrictHostKeyChecking accept-new\n";
  return block;
}

}  // namespace

Status check_host_entry(std::string_view host, std::string_view user, std::string_view key_path) {
  if (Result<BlockValues> v = block_values(host, user, key_path); !v) return std::move(v).take_error();
  Result<std::string> current = read_config(ssh_config_path());
  if (!current) return std::move(current).take_error();
  return {};
}

Status upsert_host_entry(std::string_view alias, std::string_view host, std::optional<std::uint16_t> port,
                         std::string_view user, std::string_view key_path) {
  // Everything is checked before the file or its folder is touched.
  Result<std::string> block = host_block(alias, host, port, user, key_path);
  if (!block) return std::move(block).take_error();

  const std::filesystem::path path = ssh_config_path();
  if (path.has_parent_path()) {
    if (Status s = platform::create_dirs(path.parent_path(), 0700); !s) return s;
  }
  auto hold = config_guard().hold(path);
  if (!hold) return std::move(hold).take_error();
  Result<std::string> current = read_config(path);
  if (!current) return std::move(current).take_error();
  // The sync pass writes every running sandbox's block on every pass; a
  // block that already stands as written costs no write.
  std::string next = with_block(*current, alias, *block);
  if (next == *current) return {};
  return write_config(path, next);
}

Status remove_host_entry(std::string_view alias) {
  const std::filesystem::path path = ssh_config_path();
  if (!platform::exists(path)) return {};
  auto hold = config_guard().hold(path);
  if (!hold) return std::move(hold).take_error();
  Result<std::string> current = read_config(path);
  if (!current) return std::move(current).take_error();
  const std::string stripped = strip_host_block(*current, alias);
  return write_config(path, std::string(trim_end(stripped)) + "\n");
}

}  // namespace dorvex
