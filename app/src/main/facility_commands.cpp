/*
 * Answers the "plugin:facility|command" calls. run() sends the two dialogs to their own methods,
 * which answer later from the host's callback; every other name goes through answer_now(), whose
 * result is resolved or rejected at once. Arguments are read with ArgReader under the short
 * command name, and the real work is left to the host. A name that no branch knows ends as an
 * error, so nothing is silently accepted.
 */
#include "main/facility_commands.h"

#include <map>
#include <string_view>

#include "main/command.h"

namespace dorvex {
namespace {

using OJson = nlohmann::ordered_json;

OJson size_json(const Size& s) { return OJson{{"width", s.width}, {"height", s.height}}; }
OJson position_json(const Position& p) { return OJson{{"x", p.x}, {"y", p.y}}; }

// Absent and null give an empty optional, so the caller picks the default. Arguments that are no
// object count as absent, because find() then returns end().
Result<std::optional<bool>> optional_bool(const ArgReader& reader, const nlohmann::json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<bool>{};
  if (!it->is_boolean()) return reader.arg_error(key, "expected a boolean");
  return std::optional<bool>{it->get<bool>()};
}

// The command part of "plugin:facility|command".
std::string short_name(const std::string& full) {
  // "plugin:dialog|open" gives "open"; a name without a bar is kept whole.
  const auto bar = full.find('|');
  return bar == std::string::npos ? full : full.substr(bar + 1);
}

}  // namespace

// The answer to every execute call that names a program: no branch here starts one.
std::string execute_refusal(const std::string& program) {
  return "program not allowed on the configured shell scope: " + program;
}

namespace {

// Written out as ASCII ranges, so the result does not depend on the locale and bytes of non-ASCII
// letters do not count.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The allowed forms: "mailto:", "tel:", "http://" or "https://", then a
// word character, then at least one more character. Checked in one pass:
// a backtracking pattern recurses per character of a long address.
bool matches_open_pattern(std::string_view address) {
  for (const std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (address.substr(0, prefix.size()) != prefix) continue;
    // The 2 stands for the word character and the one after it: "tel:12" has 6 characters and
    // passes, "tel:1" has 5 and fails. The size is tested first, so the index stays inside the
    // address.
    if (address.size() >= prefix.size() + 2 && is_word_char(address[prefix.size()])) return true;
  }
  return false;
}

}  // namespace

Status check_open_address(const std::string& address) {
  for (unsigned char c : address) {
    // Needs the unsigned type: as a signed char, a UTF-8 byte such as 0xC3 would be negative and
    // count as a control character. The message leaves the address out, so no control characters
    // are echoed.
    if (c < 0x20 || c == 0x7F) return fail("address not allowed by the open pattern");
  }
  if (!matches_open_pattern(address)) return fail("address not allowed by the open pattern: " + address);
  return {};
}

// "sync:done/1" passes; "a.b", "a b" and the empty name do not.
bool is_valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void FacilityCommands::run(const std::string& name, const nlohmann::json& args, Reply reply) {
  if (name == "plugin:dialog|message") return dialog_message(name, args, std::move(reply));
  if (name == "plugin:dialog|open") return dialog_open(name, args, std::move(reply));
  auto result = answer_now(name, args);
  if (result) {
    reply.resolve(*result);
  } else {
    reply.reject(result.error());
  }
}

void FacilityCommands::dialog_message(const std::string& name, const nlohmann::json& args, Reply reply) {
  // ArgReader never uses the app handle, so an empty one will do. The call holds references, so
  // these locals must outlive the reader.
  const AppHandlePtr none;
  const std::string cmd = short_name(name);
  const CommandCall call{cmd, args, none};
  const ArgReader r(call);
  auto message = r.text("message");
  auto title = r.optional_text("title");
  auto kind = r.optional_text("kind");
  auto ok_label = r.optional_text("okLabel");
  auto cancel_label = r.optional_text("cancelLabel");
  // Picks the first error in a fixed order, message before title and so on. After the loop all
  // five hold values and may be dereferenced.
  for (const std::string* err : {message ? nullptr : &message.error(), title ? nullptr : &title.error(),
                                 kind ? nullptr : &kind.error(), ok_label ? nullptr : &ok_label.error(),
                                 cancel_label ? nullptr : &cancel_label.error()}) {
    if (err) return reply.reject(*err);
  }
  MessageRequest req;
  req.message = *message;
  // Only an absent or null title gets the product name; an empty text stays empty.
  req.title = title->value_or(identity_.product_name);
  req.kind = kind->value_or("info");
  if (req.kind != "info" && req.kind != "warning" && req.kind != "error") {
    return reply.reject(r.arg_error("kind", "expected \"info\", \"warning\" or \"error\"").message);
  }
  req.ok_label = ok_label->value_or("OK");
  // No default here: the host is told that no cancel label was given.
  req.cancel_label = *cancel_label;
  // The reply is captured by value, because the host may call back after this method has returned.
  host_.show_message(req, [reply](std::string chosen) { reply.resolve(OJson(chosen)); });
}

void FacilityCommands::dialog_open(const std::string& name, const nlohmann::json& args, Reply reply) {
  const AppHandlePtr none;
  const std::string cmd = short_name(name);
  const CommandCall call{cmd, args, none};
  const ArgReader r(call);
  auto directory = optional_bool(r, args, "directory");
  auto multiple = optional_bool(r, args, "multiple");
  auto title = r.optional_text("title");
  auto default_path = r.optional_text("defaultPath");
  if (!directory) return reply.reject(directory.error());
  if (!multiple) return reply.reject(multiple.error());
  if (!title) return reply.reject(title.error());
  if (!default_path) return reply.reject(default_path.error());

  OpenRequest req;
  req.directory = directory->value_or(false);
  req.multiple = multiple->value_or(false);
  req.title = *title;
  req.default_path = *default_path;
  // Copied out, so that the callback does not refer to the local request.
  const bool many = req.multiple;
  host_.pick_paths(req, [reply, many](std::vector<std::string> paths) {
    // No paths answers null, even when several were allowed, and keeps front() below from an empty
    // list. One path "a" answers ["a"] with `multiple` and "a" without it.
    if (paths.empty()) return reply.resolve(nullptr);
    if (many) return reply.resolve(OJson(paths));
    reply.resolve(OJson(paths.front()));
  });
}

Result<OJson> FacilityCommands::answer_now(const std::string& name, const nlohmann::json& args) {
  const AppHandlePtr none;
  const std::string cmd = short_name(name);
  const CommandCall call{cmd, args, none};
  const ArgReader r(call);

  if (name == "plugin:shell|execute") {
    auto program = r.text("program");
    if (!program) return std::move(program).take_error();
    return fail(execute_refusal(*program));
  }
  if (name == "plugin:shell|open") {
    auto path = r.text("path");
    if (!path) return std::move(path).take_error();
    // Must come before the host call: an address that fails the check never reaches the host.
    if (auto ok = check_open_address(*path); !ok) return std::move(ok).take_error();
    if (auto opened = host_.open_address(*path); !opened) return std::move(opened).take_error();
    return OJson(nullptr);
  }
  if (name == "plugin:event|listen") {
    auto event = r.text("event");
    if (!event) return std::move(event).take_error();
    if (!is_valid_event_name(*event)) {
      return fail("invalid event name `" + *event + "`: only letters, digits, '-', '/', ':' and '_' are allowed");
    }
    // fetch_add returns the old value and counts up in one step, so two listeners do not get the
    // same number. The event name is only checked, not stored.
    return OJson(next_listener_.fetch_add(1));
  }
  if (name == "plugin:event|unlisten") {
    auto event = r.text("event");
    if (!event) return std::move(event).take_error();
    return OJson(nullptr);
  }
  if (name == "plugin:app|version") return OJson(identity_.version);
  if (name == "plugin:app|name") return OJson(identity_.product_name);
  if (name == "plugin:app|identifier") return OJson(identity_.identifier);
  if (name == "plugin:app|shell_version") return OJson(host_.shell_version());

  if (name.starts_with("plugin:window|") || name.starts_with("plugin:webview|")) {
    // Taken once per call, so values that belong together, such as width and height, come from the
    // same moment.
    const WindowState w = host_.window_state();
    const std::map<std::string, OJson, std::less<>> getters = {
        {"plugin:window|title", OJson(w.title)},
        {"plugin:window|inner_size", size_json(w.inner_size)},
        {"plugin:window|outer_size", size_json(w.outer_size)},
        {"plugin:window|inner_position", position_json(w.inner_position)},
        {"plugin:window|outer_position", position_json(w.outer_position)},
        {"plugin:window|scale_factor", OJson(w.scale_factor)},
        {"plugin:window|is_maximized", OJson(w.maximized)},
        {"plugin:window|is_minimized", OJson(w.minimized)},
        {"plugin:window|is_fullscreen", OJson(w.fullscreen)},
        {"plugin:window|is_focused", OJson(w.focused)},
        {"plugin:window|is_visible", OJson(w.visible)},
        {"plugin:window|is_resizable", OJson(w.resizable)},
        {"plugin:window|is_decorated", OJson(w.decorated)},
        {"plugin:window|is_closable", OJson(w.closable)},
        {"plugin:window|is_maximizable", OJson(w.maximizable)},
        {"plugin:window|is_minimizable", OJson(w.minimizable)},
        {"plugin:window|is_always_on_top", OJson(w.always_on_top)},
        {"plugin:window|is_enabled", OJson(w.enabled)},
        {"plugin:window|theme", w.theme ? OJson(*w.theme) : OJson(nullptr)},
        {"plugin:webview|webview_size", size_json(w.webview_size)},
        {"plugin:webview|webview_position", position_json(w.webview_position)},
    };
    // A window or webview command that is not among these getters falls through to the refusal
    // below.
    if (const auto it = getters.find(name); it != getters.end()) return it->second;
  }
  return fail("Command " + name + " is not supported by this program");
}

}  // namespace dorvex
