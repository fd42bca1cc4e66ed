#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace dorvex {

// One built-in MCP server.
struct McpCatalogueEntry {
  std::string id;     // its key under mcpServers
  std::string label;  // display name
  std::string url;    // its endpoint, from the program's configuration
  std::vector<std::string> tools;  // tools the IDE may call without asking
};

// The four built-in servers, in table order (the order of every status
// list).
const std::vector<McpCatalogueEntry>& mcp_catalogue();

// The entry whose id equals `id` byte for byte; null when there is none.
const McpCatalogueEntry* find_catalogue_entry(std::string_view id);

// The configured endpoints: a JSON object from server id to an https://
// address whose path is "/mcp", one for each catalogue id.
Result<std::map<std::string, std::string>> parse_mcp_endpoints(std::string_view config_text);

}  // namespace dorvex
