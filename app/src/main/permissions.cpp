/*
 * Builds the catalogue of facility permissions, resolves a capability against it and decides
 * single calls from the result. Command lists become allow, deny and default-set names; resolving
 * expands the names a capability lists into a table keyed by full command name, and admission
 * reads that table alone. Both sides build command names with the same function, so grants and
 * definitions cannot drift apart in spelling. Denials are kept apart from grants and outrank them.
 */
#include "main/permissions.h"

#include <functional>

namespace dorvex {
namespace {

// One row of the catalogue. Each name in the defaults must also be among the commands, because the
// default set refers to the allow permission made from the command list; a name missing there
// would fail later as an unknown permission.
struct Facility {
  const char* key;
  std::vector<std::string> commands;  // every command the facility publishes a permission for
  std::vector<std::string> defaults;  // members of its `default` set
};

// The permission identifier of a command: underscores become hyphens.
std::string hyphenated(std::string s) {
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

PermissionDefinitions build_definitions() {
  const std::vector<std::string> app_defaults = {"bundle_type", "identifier", "name", "register_listener",
                                                 "remove_listener", "supports_multiple_windows", "version",
                                                 "shell_version"};
  const std::vector<std::string> event_all = {"emit", "emit_to", "listen", "unlisten"};
  const std::vector<std::string> image_all = {"from_bytes", "from_path", "new", "rgba", "size"};
  const std::vector<std::string> menu_all = {
      "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
      "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
      "set_text", "text"};
  const std::vector<std::string> path_all = {"basename", "dirname", "extname", "is_absolute",
                                             "join", "normalize", "resolve", "resolve_directory"};
  const std::vector<std::string> tray_all = {
      "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"};
  const std::vector<std::string> webview_defaults = {"get_all_webviews", "internal_toggle_devtools",
                                                     "webview_position", "webview_size"};
  const std::vector<std::string> window_defaults = {
      "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
      "title"};

  // Takes the first list by value, so the default list passed in stays unchanged and can be used
  // again as the row's defaults.
  const auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Facility> facilities = {
      {"core:app", concat(app_defaults, {"app_hide", "app_show", "default_window_icon",
                                         "fetch_data_store_identifiers", "remove_data_store", "set_app_theme",
                                         "set_dock_visibility"}),
       app_defaults},
      {"core:event", event_all, event_all},
      {"core:image", image_all, image_all},
      {"core:menu", menu_all, menu_all},
      {"core:path", path_all, path_all},
      {"core:resources", {"close"}, {"close"}},
      {"core:tray", tray_all, tray_all},
      {"core:webview",
       concat(webview_defaults, {"clear_all_browsing_data", "create_webview", "create_webview_window", "print",
                                 "reparent", "set_webview_auto_resize", "set_webview_background_color",
                                 "set_webview_focus", "set_webview_position", "set_webview_size",
                                 "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}),
       webview_defaults},
      {"core:window",
       concat(window_defaults, {"center", "close", "create", "destroy", "hide", "maximize", "minimize",
                                "request_user_attention", "set_always_on_bottom", "set_title",
                                "set_visible_on_all_workspaces", "show", "start_dragging",
                                "start_resize_dragging", "toggle_maximize", "unmaximize", "unminimize"}),
       window_defaults},
      {"dialog", {"message", "open", "save"}, {"message", "save", "open"}},
      {"shell", {"execute", "open", "spawn", "kill", "stdin_write"}, {"open"}},
      {"updater", {"check", "download", "download_and_install", "install"},
       {"check", "download", "install", "download_and_install"}},
  };

  PermissionDefinitions defs;
  for (const Facility& f : facilities) {
    const std::string key = f.key;
    defs.facility_keys.insert(key);
    for (const std::string& cmd : f.commands) {
      // Only the permission identifier is hyphenated; the command keeps its underscores. For
      // "core:window" and "set_title" this maps core:window:allow-set-title to
      // plugin:window|set_title.
      defs.allows[key + ":allow-" + hyphenated(cmd)] = {full_command_name(key, cmd)};
      defs.denies[key + ":deny-" + hyphenated(cmd)] = {full_command_name(key, cmd)};
    }
    auto& members = defs.sets[key + ":default"];
    for (const std::string& cmd : f.defaults) members.push_back(key + ":allow-" + hyphenated(cmd));
  }
  // A question and a confirmation are message boxes with chosen buttons.
  for (const char* alias : {"dialog:allow-ask", "dialog:allow-confirm"}) {
    // The aliases lead to the same command as dialog:allow-message, so granting one of them admits
    // every message box call, and denying one blocks them all.
    defs.allows[alias] = {full_command_name("dialog", "message")};
  }
  for (const char* alias : {"dialog:deny-ask", "dialog:deny-confirm"}) {
    defs.denies[alias] = {full_command_name("dialog", "message")};
  }
  defs.facility_keys.insert("core");
  // A set made of sets: resolving it goes through each facility's default set before it reaches
  // single permissions.
  defs.sets["core:default"] = {"core:app:default",   "core:event:default",     "core:image:default",
                               "core:menu:default",  "core:path:default",      "core:resources:default",
                               "core:tray:default",  "core:webview:default",   "core:window:default"};
  return defs;
}

// Matches the whole text, not a part of it. A star tries each possible length, starting with none:
// "main-*" against "main-2" uses up "main-", fails with an empty run because "2" is left over,
// then succeeds once the star takes "2".
bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*') {
    // The bound includes the text's size, so the star can also take everything that is left and
    // hand on an empty rest.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (glob_match(pattern.substr(1), text.substr(i))) return true;
    }
    return false;
  }
  return !text.empty() && pattern[0] == text[0] && glob_match(pattern.substr(1), text.substr(1));
}

bool any_match(const std::vector<std::string>& patterns, const std::string& label) {
  for (const auto& p : patterns) {
    // An empty label matches no pattern, not even "*", so a caller without a window or webview
    // label gains nothing from that list.
    if (!label.empty() && glob_match(p, label)) return true;
  }
  return false;
}

Result<std::vector<std::string>> string_list(const nlohmann::json& capability, const char* key) {
  std::vector<std::string> out;
  const auto it = capability.find(key);
  // A missing key counts as an empty list, while a value of the wrong type is an error. A
  // capability without permissions therefore resolves to an empty table.
  if (it == capability.end()) return out;
  if (!it->is_array()) return fail(std::string("capability: `") + key + "` must be a list");
  for (const auto& v : *it) {
    if (!v.is_string()) return fail(std::string("capability: `") + key + "` must hold text");
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

const PermissionDefinitions& shell_permission_definitions() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference; C++ guarantees that concurrent first calls initialise it once.
  static const PermissionDefinitions defs = build_definitions();
  return defs;
}

std::string full_command_name(const std::string& facility_key, const std::string& command) {
  std::string key = facility_key;
  // Drops the five characters of "core:", so "core:event" with "listen" gives plugin:event|listen,
  // while "dialog" is used as it is.
  if (key.starts_with("core:")) key.erase(0, 5);
  return "plugin:" + key + "|" + command;
}

std::size_t PermissionTable::entry_count() const {
  std::size_t n = 0;
  // Counts grants, not commands: dialog:allow-message together with dialog:allow-ask gives two
  // entries under one command.
  for (const auto& [name, entries] : allowed) n += entries.size();
  return n;
}

Result<PermissionTable> resolve_capability(const nlohmann::json& capability, const PermissionDefinitions& defs) {
  if (!capability.is_object()) return fail("capability: not an object");
  auto windows = string_list(capability, "windows");
  if (!windows) return std::move(windows).take_error();
  auto webviews = string_list(capability, "webviews");
  if (!webviews) return std::move(webviews).take_error();
  auto permissions = string_list(capability, "permissions");
  if (!permissions) return std::move(permissions).take_error();
  const auto origins = capability.value("origins", std::string("local"));
  if (origins != "local") return fail("capability: only local content can be granted commands");

  PermissionTable table;
  // Each grant of this capability stores a copy of this entry, so all its commands share the same
  // window and webview patterns.
  const AclEntry entry{OriginKind::Local, *windows, *webviews};
  // Sets expand in place, recursively, keeping the capability's order.
  std::function<Status(const std::string&, int)> add = [&](const std::string& name, int depth) -> Status {
    // The limit also ends a set that contains itself. The built-in sets stay far below it:
    // core:default is at depth 0, core:app:default at 1 and its permissions at 2.
    if (depth > 8) return fail("capability: permission sets nest too deeply at " + name);
    if (const auto set = defs.sets.find(name); set != defs.sets.end()) {
      for (const auto& member : set->second) {
        if (auto s = add(member, depth + 1); !s) return s;
      }
      return {};
    }
    if (const auto allow = defs.allows.find(name); allow != defs.allows.end()) {
      for (const auto& cmd : allow->second) table.allowed[cmd].push_back(entry);
      return {};
    }
    if (const auto deny = defs.denies.find(name); deny != defs.denies.end()) {
      // A denial records the command without window or webview patterns, so it holds for every
      // caller, wherever it stands in the permission list.
      table.denied.insert(deny->second.begin(), deny->second.end());
      return {};
    }
    return fail("capability: unknown permission " + name);
  };
  for (const auto& p : *permissions) {
    // The first unknown name gives up the whole capability; no partly filled table is returned.
    if (auto s = add(p, 0); !s) return std::move(s).take_error();
  }
  return table;
}

bool is_facility_command(const std::string& command) { return command.starts_with("plugin:"); }

Status admit(const PermissionTable& table, const std::string& command, const Caller& caller) {
  const auto refuse = [&] { return fail("Command " + command + " not allowed by ACL"); };
  if (!is_facility_command(command)) {
    // The program declares no permission manifest of its own: its commands
    // are open to its own page and to nothing else.
    return caller.origin == OriginKind::Local ? Status{} : refuse();
  }
  // Must come before the search for grants, since a command can be both allowed and denied and the
  // denial has to win.
  if (table.denied.count(command)) return refuse();
  const auto it = table.allowed.find(command);
  if (it == table.allowed.end()) return refuse();
  for (const AclEntry& e : it->second) {
    if (e.origin != caller.origin) continue;
    // One matching label is enough, of the window or of the webview. An entry with both lists
    // empty admits nobody.
    if (any_match(e.windows, caller.window) || any_match(e.webviews, caller.webview)) return {};
  }
  return refuse();
}

}  // namespace dorvex
