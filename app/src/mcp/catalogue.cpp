/*
 * Joins a fixed table of servers with the endpoints parsed from the configuration embedded in the
 * program. The joined list is built once, on first use, and lookups hand out pointers into it, so
 * they stay valid while the program runs. The table alone decides which servers exist and in what
 * order.
 */
#include "mcp/catalogue.h"

#include <nlohmann/json.hpp>

#include "mcp/endpoints.h"

namespace dorvex {
namespace {

struct Fixed {
  const char* id;
  const char* label;
  std::vector<std::string> tools;
};

const std::vector<Fixed>& fixed_entries() {
  static const std::vector<Fixed> entries = {
      {"brenmoor-generate-image", "Tạo ảnh AI", {"generate_image"}},
      {"brenmoor-website-hosting", "Đăng website", {"host_html", "edit_html", "upload_image", "get_upload_url"}},
      {"brenmoor-generate-tts", "Tạo giọng đọc", {"synthesize_speech"}},
      {"brenmoor-userdb", "Cơ sở dữ liệu cá nhân", {"execute_sql", "list_backups"}},
  };
  return entries;
}

// "https://host[:port]/mcp", with a host.
bool is_mcp_endpoint(const std::string& url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return false;
  const std::string_view rest = std::string_view(url).substr(scheme.size());
  const size_t slash = rest.find('/');
  // A slash at 0 means an empty host.
  if (slash == 0 || slash == std::string_view::npos) return false;
  // The match is exact: "h:1/mcp" passes with its slash at 3, while "h/mcp/" and "h/mcp?x" fail.
  return rest.substr(slash) == "/mcp";
}

}  // namespace

Result<std::map<std::string, std::string>> parse_mcp_endpoints(std::string_view config_text) {
  // With exceptions off, malformed text comes back as a discarded value.
  const auto doc = nlohmann::json::parse(config_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("MCP server configuration: not a JSON object");
  std::map<std::string, std::string> out;
  // The table drives the loop: other keys in the document are ignored, and one bad entry fails the
  // whole parse.
  for (const auto& entry : fixed_entries()) {
    const auto it = doc.find(entry.id);
    if (it == doc.end() || !it->is_string() || !is_mcp_endpoint(it->get<std::string>())) {
      return fail(std::string("MCP server configuration: `") + entry.id + "` needs an https:// address ending in /mcp");
    }
    out[entry.id] = it->get<std::string>();
  }
  return out;
}

const std::vector<McpCatalogueEntry>& mcp_catalogue() {
  static const std::vector<McpCatalogueEntry> catalogue = [] {
    // The shipped configuration is checked by the unit tests; should it
    // ever be broken, the servers carry no endpoint rather than a wrong one.
    auto endpoints = parse_mcp_endpoints(embedded::kMcpServers);
    std::vector<McpCatalogueEntry> out;
    for (const auto& f : fixed_entries()) {
      // at() cannot throw here, since a successful parse holds every table id.
      out.push_back({f.id, f.label, endpoints ? endpoints->at(f.id) : std::string(), f.tools});
    }
    return out;
  }();
  return catalogue;
}

const McpCatalogueEntry* find_catalogue_entry(std::string_view id) {
  for (const auto& e : mcp_catalogue()) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

}  // namespace dorvex
