#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace dorvex {

// Where the calling content comes from: the program's own embedded page
// (local) or anything else (remote).
enum class OriginKind { Local, Remote };

// What the shell's facilities publish: each permission names the full
// commands it allows (or denies), and each set names its member
// permissions. Full command names look like "plugin:dialog|message".
struct PermissionDefinitions {
  std::map<std::string, std::vector<std::string>> allows;
  std::map<std::string, std::vector<std::string>> denies;
  std::map<std::string, std::vector<std::string>> sets;
  std::set<std::string> facility_keys;
};

// The definitions of the shell's facilities: the nine core ones, "dialog",
// "shell" and "updater".
const PermissionDefinitions& shell_permission_definitions();

// "plugin:" + the facility key without a leading "core:" + "|" + command.
std::string full_command_name(const std::string& facility_key, const std::string& command);

struct AclEntry {
  OriginKind origin = OriginKind::Local;
  std::vector<std::string> windows;   // label patterns ("*" matches any run)
  std::vector<std::string> webviews;  // label patterns
};

// A capability resolved into what admission reads. One entry per grant
// that reached a command; equal entries are kept, not merged.
struct PermissionTable {
  std::map<std::string, std::vector<AclEntry>> allowed;
  std::set<std::string> denied;

  std::size_t entry_count() const;
};

// Resolves a capability ({"windows": [...], "webviews": [...], "origins":
// "local", "permissions": [...]}) against the definitions. An unknown
// permission or set is an error.
Result<PermissionTable> resolve_capability(const nlohmann::json& capability, const PermissionDefinitions& defs);

struct Caller {
  OriginKind origin = OriginKind::Remote;
  std::string window;
  std::string webview;
};

// Decides one call of the page. The program's own commands (no "plugin:"
// prefix) need no grant from local content and are never open to remote
// content; a facility command needs an entry that matches the caller.
// A refusal is "Command {name} not allowed by ACL".
Status admit(const PermissionTable& table, const std::string& command, const Caller& caller);

bool is_facility_command(const std::string& command);

}  // namespace dorvex
