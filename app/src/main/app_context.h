#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "installer/semver.h"
#include "main/permissions.h"

namespace dorvex {

// The configuration carried in the executable, as texts. The program's
// own comes from embedded_config(); a different one is only ever built by
// tests.
struct EmbeddedConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string csp;
  std::string capability_json;
  std::string plugins_json;  // {"updater": {...}}
};

EmbeddedConfig embedded_config();

// The one window. Sizes are logical pixels.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title;
  double width = 720.0;
  double height = 620.0;
  bool center = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Ctrl+plus, Ctrl+minus and Ctrl+0 zoom the page as in a browser: a user
  // with weak eyes needs them.
  bool zoom_hotkeys = true;
};

struct PackageInfo {
  std::string name;            // the product name
  std::string version;
  std::string package_name = "dorvex-halvik";
  std::vector<std::string> authors;
  std::string description;
};

// The page files, by their key under the page's root. The program serves
// exactly these paths and nothing else.
inline constexpr std::array<std::string_view, 6> kPageAssets = {
    "/index.html", "/app.js", "/styles.css", "/logo.png", "/kiro-step-2.png", "/kiro-step-3.png"};
bool is_page_asset(std::string_view key);

// Everything the window needs, built once at start-up and never changed.
struct AppContext {
  std::string product_name;
  std::string identifier;
  Semver version;
  std::string version_text;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string csp;
  PermissionTable permissions;
  nlohmann::json plugins;  // each facility's configuration entry by name
};

// Never throws: every problem of the configuration is its failure.
Result<AppContext> build_app_context(const EmbeddedConfig& config);

}  // namespace dorvex
