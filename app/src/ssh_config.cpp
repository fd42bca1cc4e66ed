#include "ssh_config.h"

#include <span>
#include <vector>

#include "common/text.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "ssh_config_client.h"
#include "ssh_config_layout.h"
#include "ssh_config_value.h"
#include "ssh_known_hosts.h"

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

// The file with the alias's block (its lines ended by LF, then the lines the
// user added to the program's earlier blocks of it or of `replaced`) among
// the program's, in place of those blocks, with the line breaks of the
// user's text. The alias's block is left out when the alias is the user's:
// one of the user's Host lines names it and the program has no block of it.
std::string with_block(std::string_view current, std::string_view alias, std::string_view replaced,
                       std::string_view lf_block, std::span<const ssh_layout::Claim> claims) {
  const ssh_layout::Layout layout = ssh_layout::read_layout(current, claims);
  const std::string_view br = ssh_layout::line_break_of(layout.user_text);
  std::string block = text::replace_all(lf_block, "\n", br);
  std::vector<std::string> blocks;
  std::optional<size_t> at;
  bool had_own = false;
  for (const ssh_layout::ProgramBlock& b : layout.blocks) {
    if (b.alias != alias && b.alias != replaced) {
      blocks.push_back(b.text);
      continue;
    }
    had_own = had_own || b.alias == alias;
    if (!at) {
      at = blocks.size();
      blocks.emplace_back();
    }
    block += b.user_lines;
    if (!block.empty() && block.back() != '\n') block += br;
  }
  const bool users = !had_own && ssh_layout::user_names_alias(layout.user_text, alias);
  if (users && !at) return std::string(current);
  if (users) {
    if (at) blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(*at));
  } else if (at) {
    blocks[*at] = block;
  } else {
    blocks.push_back(block);
  }
  return ssh_layout::file_text(blocks, layout.user_text);
}

std::string without_block(std::string_view current, std::string_view alias, std::span<const ssh_layout::Claim> claims) {
  const ssh_layout::Layout layout = ssh_layout::read_layout(current, claims);
  std::vector<std::string> blocks;
  for (const ssh_layout::ProgramBlock& b : layout.blocks) {
    if (b.alias != alias) blocks.push_back(b.text);
  }
  return ssh_layout::file_text(blocks, layout.user_text);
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

namespace {

struct BlockValues {
  std::string host, user, key_path, known_hosts;
};

// The values as the block writes them, or the refusal of one.
Result<BlockValues> block_values(std::string_view host, std::string_view user, std::string_view key_path) {
  Result<std::string> h = ssh_value::host(host);
  if (!h) return std::move(h).take_error();
  Result<std::string> u = ssh_value::user(user);
  if (!u) return std::move(u).take_error();
  Result<std::string> k = ssh_value::key_path(key_path);
  if (!k) return std::move(k).take_error();
  Result<std::string> known = ssh_value::key_path(platform::path_to_utf8(known_hosts_path()));
  if (!known) return std::move(known).take_error();
  return BlockValues{std::move(*h), std::move(*u), std::move(*k), std::move(*known)};
}

// The alias's block as written, or the refusal of a value. Every setting
// that could lead the login elsewhere is the block's own: ssh takes the
// first value it reads, and the block comes first. ProxyCommand none also
// turns off a ProxyJump read later. The host keys are filed under the
// alias in the program's own file, so a port that another sandbox once had
// never meets them.
Result<std::string> host_block(std::string_view alias, std::string_view host, std::optional<std::uint16_t> port,
                               std::string_view user, std::string_view key_path) {
  Result<std::string> a = ssh_value::alias(alias);
  if (!a) return std::move(a).take_error();
  Result<BlockValues> v = block_values(host, user, key_path);
  if (!v) return std::move(v).take_error();
  // ssh rejects the whole file, not just this block, over "Port 0".
  if (port && *port == 0) return fail("Cannot write the SSH Host entry: port 0 is not a valid SSH port");

  std::vector<std::string> lines = {"Host " + *a, std::string(ssh_layout::kBlockMark), "HostName " + v->host};
  if (port) lines.push_back("Port " + std::to_string(*port));
  lines.push_back("User " + v->user);
  lines.push_back("IdentityFile " + v->key_path);
  lines.push_back("HostKeyAlias " + host_key_alias(*a));
  lines.push_back("UserKnownHostsFile " + v->known_hosts);
  for (std::string_view fixed : ssh_layout::kFixedLines) lines.emplace_back(fixed);
  std::string block = lines.front() + "\n";
  for (size_t i = 1; i < lines.size(); ++i) block += "    " + lines[i] + "\n";
  return block;
}

std::string users_alias_message(std::string_view alias, const std::filesystem::path& path) {
  return "Tên \"" + std::string(alias) + "\" đã được dùng cho một Host của riêng bạn trong " +
         platform::path_to_utf8(path) + ". Vui lòng chọn tên khác.";
}

}  // namespace

Status check_host_alias(std::string_view alias) {
  const std::filesystem::path path = ssh_config_path();
  Result<std::string> current = read_config(path);
  if (!current) return std::move(current).take_error();
  const ssh_layout::Layout layout = ssh_layout::read_layout(*current);
  if (ssh_layout::user_names_alias(layout.user_text, alias)) return fail(users_alias_message(alias, path));
  // The user's Include'd files and Match sections are the client's to read;
  // where no client answers, the user's Host lines are all there is.
  if (ssh_client::resolves_to_users(layout.user_text, alias).value_or(false)) {
    return fail(users_alias_message(alias, path));
  }
  return {};
}

Status check_host_entry(std::string_view alias, std::string_view host, std::string_view user,
                        std::string_view key_path) {
  if (Result<BlockValues> v = block_values(host, user, key_path); !v) return std::move(v).take_error();
  return check_host_alias(alias);
}

namespace {

// One read-change-write cycle of the file under the guard; nothing is
// written when the change leaves the text as it stands (the sync pass
// writes every running sandbox's block on every pass).
template <typename Change>
Status edit_config(bool create, Change change) {
  const std::filesystem::path path = ssh_config_path();
  if (!create && !platform::exists(path)) return {};
  if (create && path.has_parent_path()) {
    if (Status s = platform::create_dirs(path.parent_path(), 0700); !s) return s;
  }
  auto hold = config_guard().hold(path);
  if (!hold) return std::move(hold).take_error();
  Result<std::string> current = read_config(path);
  if (!current) return std::move(current).take_error();
  const std::string next = change(std::string_view(*current));
  if (next == *current) return {};
  return write_config(path, next);
}

// The claim of a recorded alias on its earlier blocks; none for a key the
// block could not carry (no block of the program's names it).
std::vector<ssh_layout::Claim> claim_of(std::string_view alias, const std::string& spelled_key) {
  if (spelled_key.empty()) return {};
  return {ssh_layout::Claim{alias, spelled_key}};
}

std::string spelled_key(std::string_view key_path) {
  Result<std::string> k = ssh_value::key_path(key_path);
  return k ? *k : std::string();
}

}  // namespace

Status upsert_host_entry(std::string_view alias, std::string_view host, std::optional<std::uint16_t> port,
                         std::string_view user, std::string_view key_path, AliasRecord record) {
  // Everything is checked before the file or its folder is touched.
  Result<std::string> block = host_block(alias, host, port, user, key_path);
  if (!block) return std::move(block).take_error();
  const std::string key = record == AliasRecord::Recorded ? spelled_key(key_path) : std::string();
  return edit_config(true, [&](std::string_view current) {
    return with_block(current, alias, alias, *block, claim_of(alias, key));
  });
}

namespace {

// Whether the alias's block stands in the file as with_block would write it
// (its only block of the program's, with the user's lines), in a file that
// is already in the program's layout: then writing it changes nothing.
bool block_stands(const ssh_layout::Layout& layout, std::string_view alias, std::string_view lf_block) {
  const ssh_layout::ProgramBlock* own = nullptr;
  for (const ssh_layout::ProgramBlock& b : layout.blocks) {
    if (b.alias != alias) continue;
    if (own) return false;
    own = &b;
  }
  if (!own) return false;
  const std::string_view br = ssh_layout::line_break_of(layout.user_text);
  std::string block = text::replace_all(lf_block, "\n", br);
  block += own->user_lines;
  if (!block.empty() && block.back() != '\n') block += br;
  return block == own->text;
}

bool in_program_layout(const ssh_layout::Layout& layout, std::string_view current) {
  std::vector<std::string> texts;
  texts.reserve(layout.blocks.size());
  for (const ssh_layout::ProgramBlock& b : layout.blocks) texts.push_back(b.text);
  return ssh_layout::file_text(texts, layout.user_text) == current;
}

}  // namespace

Status upsert_host_entries(std::span<const HostEntry> entries) {
  struct Ready {
    const HostEntry* entry;
    std::string block, key;
  };
  std::vector<Ready> ready;
  Status refused;
  for (const HostEntry& e : entries) {
    Result<std::string> block = host_block(e.alias, e.host, e.port, e.user, e.key_path);
    if (!block) {
      refused = fail(block.error());
      break;
    }
    ready.push_back({&e, std::move(*block), e.record == AliasRecord::Recorded ? spelled_key(e.key_path) : std::string()});
  }
  if (ready.empty()) return refused;
  Status written = edit_config(true, [&](std::string_view current) {
    // The file is read once: the blocks that stand as they would be
    // written are passed over, up to the first that changes; from there on
    // each is written as upsert_host_entry writes it, in memory.
    std::vector<ssh_layout::Claim> claims;
    for (const Ready& r : ready) {
      for (const auto& c : claim_of(r.entry->alias, r.key)) claims.push_back(c);
    }
    const ssh_layout::Layout layout = ssh_layout::read_layout(current, claims);
    size_t first = 0;
    if (in_program_layout(layout, current)) {
      while (first < ready.size() && block_stands(layout, ready[first].entry->alias, ready[first].block)) ++first;
    }
    std::string text(current);
    for (size_t i = first; i < ready.size(); ++i) {
      const Ready& r = ready[i];
      text = with_block(text, r.entry->alias, r.entry->alias, r.block, claim_of(r.entry->alias, r.key));
    }
    return text;
  });
  if (!written) return written;
  return refused;
}

Status rename_host_entry(std::string_view from, std::string_view alias, std::string_view host,
                         std::optional<std::uint16_t> port, std::string_view user, std::string_view key_path) {
  Result<std::string> block = host_block(alias, host, port, user, key_path);
  if (!block) return std::move(block).take_error();
  const std::string key = spelled_key(key_path);
  return edit_config(true, [&](std::string_view current) {
    return with_block(current, alias, from, *block, claim_of(from, key));
  });
}

Status remove_host_entry(std::string_view alias, std::optional<std::string_view> recorded_key) {
  const std::string key = recorded_key ? spelled_key(*recorded_key) : std::string();
  return edit_config(false, [&](std::string_view current) { return without_block(current, alias, claim_of(alias, key)); });
}

namespace {

Result<std::vector<ssh_layout::ProgramBlock>> program_blocks_in_config() {
  Result<std::string> current = read_config(ssh_config_path());
  if (!current) return std::move(current).take_error();
  return ssh_layout::read_layout(*current).blocks;
}

}  // namespace

Result<std::set<std::uint16_t>> program_host_ports() {
  auto blocks = program_blocks_in_config();
  if (!blocks) return std::move(blocks).take_error();
  std::set<std::uint16_t> ports;
  for (const ssh_layout::ProgramBlock& b : *blocks) {
    if (b.port) ports.insert(*b.port);
  }
  return ports;
}

Result<std::vector<std::string>> program_host_aliases() {
  auto blocks = program_blocks_in_config();
  if (!blocks) return std::move(blocks).take_error();
  std::vector<std::string> aliases;
  for (const ssh_layout::ProgramBlock& b : *blocks) aliases.push_back(b.alias);
  return aliases;
}

}  // namespace dorvex
