#pragma once

#include <string>
#include <vector>

#include "app_handle.h"
#include "common/result.h"
#include "mcp/settings.h"

namespace dorvex {

// Switches one catalogue server on or off in the sandbox's settings file
// (adding its entry when the file lacks it) and answers the statuses.
Result<std::vector<McpServerStatus>> set_vm_mcp_enabled(const AppHandle& app, const std::string& name,
                                                        const std::string& server_id, bool enabled);

// Brings the sandbox's settings file up to the catalogue at once.
Result<std::vector<McpServerStatus>> ensure_vm_mcp(const AppHandle& app, const std::string& name);

}  // namespace dorvex
