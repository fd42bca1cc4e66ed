#pragma once

#include <filesystem>
#include <string>

#include "app_handle.h"
#include "common/result.h"

namespace dorvex {

// The access token every built-in MCP server entry carries. It is a
// setting, never built in: the environment variable wins, else the file in
// the program's data folder, which only its owner may read.
inline constexpr const char* kMcpTokenVariable = "DORVEX_MCP_TOKEN";
inline constexpr const char* kMcpTokenFileName = "mcp-token";

// Empty when the program has no data folder.
std::filesystem::path mcp_token_file(const AppHandle& app);

// The token (surrounding white space removed), or why there is none. No
// error text ever holds the token.
Result<std::string> mcp_access_token(const AppHandle& app);

}  // namespace dorvex
