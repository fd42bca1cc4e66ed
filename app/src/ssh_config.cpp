#include "ssh_config.h"

#include <vector>

#include "common/text.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/path_text.h"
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

// The file with the alias's block (its lines ended by LF) among the
// program's, in place of its old one, with the line breaks of the user's
// text; unchanged when the alias is the user's: one of the user's Host
// lines names it and the program has no block of it.
std::string with_block(std::string_view current, std::string_view alias, std::string_view lf_block) {
  const ssh_layout::Layout layout = ssh_layout::read_layout(current);
  const std::string block = text::replace_all(lf_block, "\n", ssh_layout::line_break_of(layout.user_text));
  std::vector<std::string> blocks;
  bool placed = false;
  for (const ssh_layout::ProgramBlock& b : layout.blocks) {
    if (b.alias != alias) {
      blocks.push_back(b.text);
    } else if (!placed) {
      blocks.push_back(block);
      placed = true;
    }
  }
  if (!placed) {
    if (ssh_layout::user_names_alias(layout.user_text, alias)) return std::string(current);
    blocks.push_back(block);
  }
  return ssh_layout::file_text(blocks, layout.user_text);
}

std::string without_block(std::string_view current, std::string_view alias) {
  const ssh_layout::Layout layout = ssh_layout::read_layout(current);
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

  std::vector<std::string> lines = {"Host " + *a, "    " + std::string(ssh_layout::kBlockMark),
                                    "    HostName " + v->host};
  if (port) lines.push_back("    Port " + std::to_string(*port));
  lines.push_back("    User " + v->user);
  lines.push_back("    IdentityFile " + v->key_path);
  lines.push_back("    IdentitiesOnly yes");
  lines.push_back("    ProxyCommand none");
  lines.push_back("    HostKeyAlias " + host_key_alias(*a));
  lines.push_back("    UserKnownHostsFile " + v->known_hosts);
  lines.push_back("    HashKnownHosts no");
  lines.push_back("    StrictHostKeyChecking accept-new");
  std::string block;
  for (const std::string& line : lines) block += line + "\n";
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
  return {};
}

Status check_host_entry(std::string_view alias, std::string_view host, std::string_view user,
                        std::string_view key_path) {
  if (Result<BlockValues> v = block_values(host, user, key_path); !v) return std::move(v).take_error();
  return check_host_alias(alias);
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
  const std::string next = with_block(*current, alias, *block);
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
  const std::string next = without_block(*current, alias);
  if (next == *current) return {};
  return write_config(path, next);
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
