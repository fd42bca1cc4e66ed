#include "mcp/commands.h"

#include "docker/container.h"
#include "docker/sandbox_checks.h"
#include "mcp/token.h"

namespace dorvex {
namespace {

// The token goes only into the program's own sandboxes: the name must be a
// sandbox name (so it cannot read as an option of exec) and name a
// container with the program's label, before any exec runs. An engine that
// refuses the check (it is down) is answered as the exec would have been.
Status check_target(const std::string& name) {
  if (auto s = check_sandbox_name(name); !s) return s;
  auto s = ensure_program_container(name);
  if (!s) {
    if (auto words = inspect_refusal_words(name, s.error())) return fail("docker exec failed: " + *words);
  }
  return s;
}

}  // namespace

Result<std::vector<McpServerStatus>> set_vm_mcp_enabled(const AppHandle& app, const std::string& name,
                                                        const std::string& server_id, bool enabled) {
  const McpCatalogueEntry* entry = find_catalogue_entry(server_id);
  if (!entry) return fail("Unknown MCP server: " + server_id);
  if (auto s = check_target(name); !s) return std::move(s).take_error();

  const auto lock = lock_mcp_settings(name);
  auto read = read_mcp_settings(name);
  if (!read) return std::move(read).take_error();
  auto doc = settings_document(std::move(*read));
  if (!doc) return std::move(doc).take_error();
  auto& server = (*doc)["mcpServers"][server_id];
  if (server.is_object()) {
    // Only the switch changes: no token is written, none is needed.
    server["disabled"] = !enabled;
  } else {
    auto token = mcp_access_token(app);
    if (!token) return std::move(token).take_error();
    server = build_mcp_server_entry(*entry, *token, !enabled);
  }
  auto text = render_mcp_settings(*doc);
  if (!text) return std::move(text).take_error();
  if (auto w = write_mcp_settings(name, *text); !w) return std::move(w).take_error();
  return document_mcp_statuses(*doc);
}

Result<std::vector<McpServerStatus>> ensure_vm_mcp(const AppHandle& app, const std::string& name) {
  if (auto s = check_target(name); !s) return std::move(s).take_error();
  return ensure_mcp_servers(name, [&app] { return mcp_access_token(app); });
}

}  // namespace dorvex
