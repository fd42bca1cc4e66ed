#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace dorvex {

// A message box: OK alone, or OK and Cancel when a cancel label is given.
struct MessageRequest {
  std::string message;
  std::string title;
  std::string kind;  // "info", "warning" or "error"
  std::string ok_label;
  std::optional<std::string> cancel_label;
};

struct OpenRequest {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};

struct Size {
  int width = 0;
  int height = 0;
};
struct Position {
  int x = 0;
  int y = 0;
};

// The window's state as the read-only getters report it; sizes and
// positions in physical pixels.
struct WindowState {
  std::string title;
  Size inner_size, outer_size, webview_size;
  Position inner_position, outer_position, webview_position;
  double scale_factor = 1.0;
  bool maximized = false, minimized = false, fullscreen = false, focused = false, visible = false;
  bool resizable = false, decorated = false, closable = false, maximizable = false, minimizable = false;
  bool always_on_top = false, enabled = false;
  std::optional<std::string> theme;  // "light" or "dark"
};

// What the window offers the facility commands. Dialog answers come back
// later through the callbacks, on the window's thread.
class FacilityHost {
 public:
  virtual ~FacilityHost() = default;
  // Answers the label of the button the user chose.
  virtual void show_message(const MessageRequest& request, std::function<void(std::string)> done) = 0;
  // Answers the chosen paths; none when the user cancelled.
  virtual void pick_paths(const OpenRequest& request, std::function<void(std::vector<std::string>)> done) = 0;
  // Hands an address to the desktop's default handler.
  virtual Status open_address(const std::string& address) = 0;
  virtual WindowState window_state() const = 0;
  virtual std::string shell_version() const = 0;
};

}  // namespace dorvex
