/*
 * Keeps each alias's host keys in a known-hosts file by editing its text line by line, under a
 * name encoded from the alias. Setting, forgetting and moving keys share one read-change-write
 * helper: it takes the guard, passes the current text to a text-only function and writes the
 * result only if it differs. Lines without a matching name pass through byte for byte. The
 * encoding can be reversed, which is how the list of filed aliases is read back out of the file.
 */
#include "ssh_known_hosts.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "ssh_config.h"

namespace dorvex {
namespace {

platform::FileGuard& known_hosts_guard() {
  // One guard for the whole process, built on first use; every change of the file takes its hold
  // from this same object.
  static platform::FileGuard guard;
  return guard;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Where a line's host names stand: after a leading "@marker" word when
// there is one. Empty for a comment or a blank line.
struct HostField {
  size_t begin = 0, end = 0;
};

HostField host_field(std::string_view line) {
  size_t i = 0;
  auto word = [&] {
    while (i < line.size() && is_blank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_blank(line[i]) && line[i] != '\r') ++i;
    return HostField{start, i};
  };
  HostField f = word();
  if (f.begin == f.end || line[f.begin] == '#') return {};
  // The lambda goes on from where i stopped, so a second call gives the next word: in "@revoked
  // box ssh-rsa ..." the names then span 9 to 12, "box".
  if (line[f.begin] == '@') f = word();
  return f;
}

// Each line of the text with its line break; a last line without one gets
// none.
std::vector<std::string_view> raw_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t start = 0; start < text.size();) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    // The pieces are views that join up to exactly the input, so the text must outlive them.
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

// The line with every host name equal to `from` (as ssh compares them)
// replaced by `to`, or dropped when `to` is empty; whether one was found.
bool rewrite_hosts(std::string_view line, std::string_view from, std::string_view to, std::string& out) {
  const HostField f = host_field(line);
  if (f.begin == f.end) return false;
  std::vector<std::string> names;
  bool found = false;
  for (std::string_view name : text::split(line.substr(f.begin, f.end - f.begin), ',')) {
    // Names are compared as plain text, so a hashed entry would not match; the program's Host
    // blocks set HashKnownHosts to no.
    if (text::iequals_ascii(name, from)) {
      found = true;
      if (!to.empty()) names.emplace_back(to);
    } else {
      names.emplace_back(name);
    }
  }
  // For a removal the return value alone counts: `out` stays untouched and the caller leaves the
  // line out.
  if (!found || to.empty()) return found;
  // Only the name list is rebuilt; a marker before it and the key, comment and line break after it
  // are copied. With "a" renamed to "c", "a,b ssh-rsa ..." becomes "c,b ssh-rsa ...".
  out = std::string(line.substr(0, f.begin)) + text::join(names, ",") + std::string(line.substr(f.end));
  return true;
}

// Letters, digits and these others only, at least one.
bool only_these(std::string_view s, std::string_view others) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && others.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool is_key_type(std::string_view s) {
  for (std::string_view prefix : {"ssh-", "ecdsa-", "sk-"}) {
    if (s.substr(0, prefix.size()) == prefix) return only_these(s, "@._-");
  }
  return false;
}

// "type base64" of each public key line; the comment is left out.
std::vector<std::string> key_entries(std::string_view public_keys) {
  std::vector<std::string> out;
  for (std::string_view line : text::lines(public_keys)) {
    std::vector<std::string_view> words;
    for (std::string_view w : text::split(line, ' ')) {
      if (!w.empty()) words.push_back(w);
    }
    // Both words go into the file as they are, so the character checks keep out anything that
    // could split the entry or start another line. Padded Base64 comes in groups of four, so a
    // length such as 10 marks a cut key and the line is passed over.
    if (words.size() >= 2 && is_key_type(words[0]) && only_these(words[1], "+/=") && words[1].size() % 4 == 0) {
      out.push_back(std::string(words[0]) + " " + std::string(words[1]));
    }
  }
  return out;
}

// One read-change-write of the file under its guard; no file and nothing
// to add is nothing to do.
template <class Change>
Status change_known_hosts(bool adds, Change change) {
  const std::filesystem::path path = known_hosts_path();
  // Returning here also keeps a mere removal or rename from creating the directory.
  if (!adds && !platform::exists(path)) return {};
  if (path.has_parent_path()) {
    if (Status s = platform::create_dirs(path.parent_path(), 0700); !s) return s;
  }
  auto hold = known_hosts_guard().hold(path);
  if (!hold) return std::move(hold).take_error();
  std::string current;
  // The text is read only once the hold is taken, so that the change builds on what the last
  // writer left. Existence is asked again because the file may have come or gone since the first
  // test.
  if (platform::exists(path)) {
    Result<std::string> read = platform::read_file(path);
    if (!read) return std::move(read).take_error();
    current = std::move(*read);
  }
  const std::string next = change(current);
  if (next == current) return {};
  return platform::write_file_atomic(path, next, 0600);
}

}  // namespace

std::filesystem::path known_hosts_path() {
  return ssh_config_path().parent_path() / "dorvex_halvik_known_hosts";
}

std::string host_key_alias(std::string_view alias) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The byte must be unsigned: a negative char shifted right would index outside kHex for any
  // non-ASCII alias.
  for (unsigned char c : alias) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      // "Box" becomes "+42ox", and '+' itself becomes "+2b", so a plus sign in a name always
      // starts an escape and two aliases cannot share a name.
      out += '+';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out + ".dorvex-halvik";
}

std::string known_hosts_without(std::string_view text, std::string_view name) {
  std::string out;
  std::string unused;
  for (std::string_view line : raw_lines(text)) {
    if (!rewrite_hosts(line, name, {}, unused)) out.append(line);
  }
  return out;
}

std::string known_hosts_renamed(std::string_view text, std::string_view from, std::string_view to) {
  // Keys already under the new name go first; otherwise ssh would accept the former holder's keys
  // beside the moved ones.
  const std::string kept = known_hosts_without(text, to);
  std::string out;
  for (std::string_view line : raw_lines(kept)) {
    std::string renamed;
    if (rewrite_hosts(line, from, to, renamed)) {
      out += renamed;
    } else {
      out.append(line);
    }
  }
  return out;
}

Status set_host_keys(std::string_view alias, std::string_view public_keys) {
  const std::string name = host_key_alias(alias);
  const std::vector<std::string> entries = key_entries(public_keys);
  // Without a usable key line this only removes the old entries, and a missing file is not
  // created.
  return change_known_hosts(!entries.empty(), [&](const std::string& current) {
    std::string next = known_hosts_without(current, name);
    // A last line without a break would otherwise run into the first new entry.
    if (!entries.empty() && !next.empty() && next.back() != '\n') next += '\n';
    for (const std::string& e : entries) next += name + " " + e + "\n";
    return next;
  });
}

Status forget_host_keys(std::string_view alias) { return set_host_keys(alias, {}); }

// Undoes the encoding, then encodes the result again and compares. "+61" decodes to "a", but "a"
// is written plainly, so that name is refused, as is one with a bare capital letter.
std::optional<std::string> alias_of_host_key_name(std::string_view name) {
  static constexpr std::string_view kSuffix = ".dorvex-halvik";
  if (!name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '+') {
      out += name[i];
      continue;
    }
    // Both digits must still lie inside the name; one that ends in "+4" is refused here.
    if (i + 2 >= name.size()) return std::nullopt;
    const int hi = hex(name[i + 1]), lo = hex(name[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Only the form host_key_alias writes reads back.
  if (out.empty() || host_key_alias(out) != std::string(name) + std::string(kSuffix)) return std::nullopt;
  return out;
}

Result<std::vector<std::string>> filed_host_key_aliases() {
  const std::filesystem::path path = known_hosts_path();
  if (!platform::exists(path)) return std::vector<std::string>{};
  Result<std::string> text = platform::read_file(path);
  if (!text) return std::move(text).take_error();
  std::vector<std::string> out;
  for (std::string_view line : raw_lines(*text)) {
    const HostField f = host_field(line);
    for (std::string_view name : text::split(line.substr(f.begin, f.end - f.begin), ',')) {
      auto alias = alias_of_host_key_name(name);
      // A sandbox has one line for each of its keys, so its alias can turn up several times; the
      // first sighting sets its place in the list.
      if (alias && std::find(out.begin(), out.end(), *alias) == out.end()) out.push_back(std::move(*alias));
    }
  }
  return out;
}

Status move_host_keys(std::string_view from, std::string_view to) {
  const std::string old_name = host_key_alias(from);
  const std::string new_name = host_key_alias(to);
  // A rename adds no keys, so a missing file counts as success.
  return change_known_hosts(
      false, [&](const std::string& current) { return known_hosts_renamed(current, old_name, new_name); });
}

}  // namespace dorvex
