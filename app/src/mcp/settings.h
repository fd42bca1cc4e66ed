#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "mcp/catalogue.h"

namespace dorvex {

// The state of one catalogue server in one sandbox's settings file.
struct McpServerStatus {
  std::string id;
  std::string label;
  std::string url;
  bool present = false;
  bool enabled = false;
  bool operator==(const McpServerStatus&) const = default;
};

nlohmann::ordered_json to_json(const McpServerStatus& s);
nlohmann::ordered_json to_json(const std::vector<McpServerStatus>& list);

// The settings file is ~/.kiro/settings/mcp.json of the sandbox user,
// reached only through the engine's exec. Both scripts take no value from
// outside: the container name is its own argument, the document goes on
// stdin.
const std::string& read_settings_script();
const std::string& write_settings_script();
// The arguments after the write script: its $0 and the byte length of the
// new text, so that a cut-off stdin is refused, never installed.
std::vector<std::string> write_settings_script_args(std::size_t length);

// What a settings file may be: a sandbox writes it, and rewriting a deep
// document costs time and memory far beyond its size.
inline constexpr std::size_t kMaxSettingsBytes = 256 * 1024;
inline constexpr std::size_t kMaxSettingsDepth = 32;

// The parsed document; none when the file is missing or blank. A file
// that exists but cannot be read is an error, never "missing".
Result<std::optional<nlohmann::json>> read_mcp_settings(const std::string& name);
// Replaces the file whole: a temporary file beside it, then a rename, so a
// write that stops halfway never leaves it cut off.
Status write_mcp_settings(const std::string& name, const std::string& text);

// The document's text: two-space indent, keys in byte order, no final line
// break.
Result<std::string> render_mcp_settings(const nlohmann::json& document);

nlohmann::json build_mcp_server_entry(const McpCatalogueEntry& entry, const std::string& token, bool disabled);

std::vector<McpServerStatus> mcp_server_statuses(const nlohmann::json* servers);
std::vector<McpServerStatus> document_mcp_statuses(const nlohmann::json& document);

// The document read (or a new one), with `mcpServers` made an object;
// fails when the root is not an object.
Result<nlohmann::json> settings_document(std::optional<nlohmann::json> read);

// Adds the catalogue servers the file lacks (enabled) and brings the bearer
// header of the ones it has to the token, writing only when one of them
// changed, and answers the statuses.
Result<std::vector<McpServerStatus>> ensure_mcp_servers(const std::string& name, const std::string& token);
// The same, where a file that holds every server needs no token: without
// one its entries are left as they are.
using McpTokenSource = std::function<Result<std::string>()>;
Result<std::vector<McpServerStatus>> ensure_mcp_servers(const std::string& name, const McpTokenSource& token);

// One sandbox's settings file has one writer at a time: every
// read-change-write cycle holds this lock of the sandbox's name.
std::unique_lock<std::mutex> lock_mcp_settings(const std::string& name);

}  // namespace dorvex
