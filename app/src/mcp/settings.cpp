#include "mcp/settings.h"

#include <map>
#include <memory>

#include "common/text.h"
#include "docker/container.h"
#include "docker/engine_query.h"
#include "json/bounded.h"
#include "json/state_reader.h"

namespace dorvex {
namespace {

std::string stderr_trimmed(const RunResult& r) {
  return std::string(text::trim(text::decode_utf8_lossy(r.output().err)));
}

std::vector<std::string> exec_args(bool with_stdin, const std::string& name, const std::string& script,
                                   const std::vector<std::string>& script_args = {}) {
  std::vector<std::string> args = {"exec"};
  if (with_stdin) args.push_back("-i");
  // Not a login shell: the sandbox user's login files are the sandbox's
  // own, and one that waits would hold every read and write.
  args.insert(args.end(), {"--user", kSandboxUser, name, "bash", "-c", script});
  args.insert(args.end(), script_args.begin(), script_args.end());
  return args;
}

const char* const kTooLargeMessage =
    "mcp.json hiện có trong sandbox vượt giới hạn ({}). Để tránh ghi đè, sandbox này sẽ không được đồng bộ tự "
    "động.";

std::string too_large(const std::string& why) { return text::replace_all(kTooLargeMessage, "{}", why); }

const char* const kNotJsonMessage =
    "mcp.json hiện có trong sandbox không phải JSON hợp lệ ({}). Để tránh ghi đè, sandbox này sẽ không được đồng bộ "
    "tự động.";

std::string not_json(const std::string& why) { return text::replace_all(kNotJsonMessage, "{}", why); }

}  // namespace

nlohmann::ordered_json to_json(const McpServerStatus& s) {
  nlohmann::ordered_json j;
  j["id"] = s.id;
  j["label"] = s.label;
  j["url"] = s.url;
  j["present"] = s.present;
  j["enabled"] = s.enabled;
  return j;
}

nlohmann::ordered_json to_json(const std::vector<McpServerStatus>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& s : list) out.push_back(to_json(s));
  return out;
}

const std::string& read_settings_script() {
  // A missing file prints nothing; one that exists but cannot be read
  // makes cat fail, so it is reported instead of being taken for missing.
  static const std::string script =
      "f=~/.kiro/settings/mcp.json; if [ -e \"$f\" ] || [ -L \"$f\" ]; then cat -- \"$f\"; fi";
  return script;
}

const std::string& write_settings_script() {
  // The file holds a bearer token: private from the first byte. The new
  // text goes to a temporary file in the same folder, renamed over the old
  // file only once it is complete.
  static const std::string script = text::join(
      {
          "set -e",
          "umask 077",
          "mkdir -p ~/.kiro/settings",
          "tmp=$(mktemp ~/.kiro/settings/.mcp.json.XXXXXX)",
          "trap 'rm -f -- \"$tmp\"' EXIT",
          "cat > \"$tmp\"",
          // Only the whole text is installed: a stdin cut short (a killed
          // exec, the program exiting) fails here.
          "got=$(wc -c < \"$tmp\")",
          "if [ \"$((got))\" != \"$1\" ]; then echo \"mcp.json: nhận được $((got)) / $1 byte\" >&2; exit 1; fi",
          "chmod 600 -- \"$tmp\"",
          "mv -f -T -- \"$tmp\" ~/.kiro/settings/mcp.json",
          "trap - EXIT",
      },
      "; ");
  return script;
}

std::vector<std::string> write_settings_script_args(std::size_t length) {
  return {"dorvex-mcp-write", std::to_string(length)};
}

Result<std::optional<nlohmann::json>> read_mcp_settings(const std::string& name) {
  RunOptions o;
  o.max_output = kMaxSettingsBytes;
  const RunResult r = run_engine_query(exec_args(false, name, read_settings_script()), std::move(o));
  if (!r && r.error().kind == RunFailure::OutputTooLarge) {
    return fail(too_large("hơn " + std::to_string(kMaxSettingsBytes) + " byte"));
  }
  if (!r) return fail(r.error().message);
  if (!r.output().success()) return fail("docker exec failed: " + stderr_trimmed(r));
  const std::string& raw = r.output().out;
  // Rewriting a file that is not UTF-8 would replace bytes the user may
  // need; it is reported and left alone like a file that is not JSON.
  if (!text::is_valid_utf8(raw)) return fail(not_json("stream did not contain valid UTF-8"));
  if (text::trim(raw).empty()) return std::optional<nlohmann::json>();
  if (json::nests_deeper_than(raw, kMaxSettingsDepth)) {
    return fail(too_large("lồng sâu hơn " + std::to_string(kMaxSettingsDepth) + " cấp"));
  }
  if (auto syntax = json::check_json_text(raw); !syntax) return fail(not_json(syntax.error()));
  auto doc = nlohmann::json::parse(raw, nullptr, false);
  if (doc.is_discarded()) return fail(not_json("number out of range"));
  return std::optional<nlohmann::json>(std::move(doc));
}

Status write_mcp_settings(const std::string& name, const std::string& text) {
  RunOptions o;
  o.stdin_mode = StdinMode::Pipe;
  o.stdin_data = text;
  const RunResult r = run_engine_query(
      exec_args(true, name, write_settings_script(), write_settings_script_args(text.size())), std::move(o));
  if (!r) return fail(r.error().message);
  if (!r.output().success()) return fail("Không thể ghi mcp.json: " + stderr_trimmed(r));
  return {};
}

Result<std::string> render_mcp_settings(const nlohmann::json& document) {
  try {
    return document.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

nlohmann::json build_mcp_server_entry(const McpCatalogueEntry& entry, const std::string& token, bool disabled) {
  nlohmann::json e = nlohmann::json::object();
  e["url"] = entry.url;
  e["headers"] = {{"Authorization", "Bearer " + token}};
  e["autoApprove"] = entry.tools;
  e["disabled"] = disabled;
  return e;
}

std::vector<McpServerStatus> mcp_server_statuses(const nlohmann::json* servers) {
  std::vector<McpServerStatus> out;
  for (const auto& c : mcp_catalogue()) {
    McpServerStatus s{c.id, c.label, c.url, false, false};
    if (servers && servers->is_object()) {
      if (const auto it = servers->find(c.id); it != servers->end()) {
        s.present = true;
        s.enabled = true;
        if (it->is_object()) {
          if (const auto d = it->find("disabled"); d != it->end() && d->is_boolean() && d->get<bool>()) {
            s.enabled = false;
          }
          if (const auto u = it->find("url"); u != it->end() && u->is_string()) s.url = u->get<std::string>();
        }
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<McpServerStatus> document_mcp_statuses(const nlohmann::json& document) {
  if (document.is_object()) {
    if (const auto it = document.find("mcpServers"); it != document.end() && it->is_object()) {
      return mcp_server_statuses(&*it);
    }
  }
  return mcp_server_statuses(nullptr);
}

Result<nlohmann::json> settings_document(std::optional<nlohmann::json> read) {
  nlohmann::json doc = read ? std::move(*read) : nlohmann::json::object();
  if (!doc.is_object()) return fail("mcp.json root is not an object");
  if (const auto it = doc.find("mcpServers"); it == doc.end() || !it->is_object()) {
    doc["mcpServers"] = nlohmann::json::object();
  }
  return doc;
}

Result<std::vector<McpServerStatus>> ensure_mcp_servers(const std::string& name, const std::string& token) {
  return ensure_mcp_servers(name, [&token]() -> Result<std::string> { return token; });
}

namespace {

// Brings the Authorization header of each catalogue entry that carries the
// program's bearer form to `token`; an entry without one is the user's to
// keep. Whether one changed.
bool bring_entries_to_token(nlohmann::json& servers, const std::string& token) {
  const std::string header = "Bearer " + token;
  bool changed = false;
  for (const auto& c : mcp_catalogue()) {
    const auto it = servers.find(c.id);
    if (it == servers.end() || !it->is_object()) continue;
    const auto headers = it->find("headers");
    if (headers == it->end() || !headers->is_object()) continue;
    const auto auth = headers->find("Authorization");
    if (auth == headers->end() || !auth->is_string()) continue;
    const auto& now = auth->get_ref<const std::string&>();
    if (!now.starts_with("Bearer ") || now == header) continue;
    *auth = header;
    changed = true;
  }
  return changed;
}

}  // namespace

Result<std::vector<McpServerStatus>> ensure_mcp_servers(const std::string& name, const McpTokenSource& token_source) {
  const auto lock = lock_mcp_settings(name);
  auto read = read_mcp_settings(name);
  if (!read) return std::move(read).take_error();
  auto doc = settings_document(std::move(*read));
  if (!doc) return std::move(doc).take_error();
  auto& servers = (*doc)["mcpServers"];
  bool changed = false;
  std::optional<Result<std::string>> token;
  auto get_token = [&]() -> const Result<std::string>& {
    if (!token) token.emplace(token_source());
    return *token;
  };
  for (const auto& c : mcp_catalogue()) {
    if (servers.contains(c.id)) continue;
    const auto& got = get_token();
    if (!got) return fail(got.error());
    servers[c.id] = build_mcp_server_entry(c, *got, false);
    changed = true;
  }
  // A token that changed reaches the entries written with the old one;
  // without a token the entries stay as they are.
  if (const auto& got = get_token(); got) changed = bring_entries_to_token(servers, *got) || changed;
  if (changed) {
    auto text = render_mcp_settings(*doc);
    if (!text) return std::move(text).take_error();
    if (auto w = write_mcp_settings(name, *text); !w) return std::move(w).take_error();
  }
  return document_mcp_statuses(*doc);
}

std::unique_lock<std::mutex> lock_mcp_settings(const std::string& name) {
  static std::mutex table_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> table;
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard lock(table_mutex);
    auto& slot = table[name];
    if (!slot) slot = std::make_shared<std::mutex>();
    m = slot;
  }
  // The table keeps every name's mutex for the life of the process: a
  // handful of sandboxes, so nothing is worth reclaiming.
  return std::unique_lock<std::mutex>(*m);
}

}  // namespace dorvex
