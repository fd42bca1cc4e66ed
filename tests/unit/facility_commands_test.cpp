/*
 * Runs the page's built-in "plugin:" commands (dialogs, opening addresses, window and app getters,
 * events) against a fake host and checks their answers. call() hands a name and arguments to
 * FacilityCommands, which checks the arguments and then asks the host; the fake records the
 * request and answers at once, so the reply has arrived when run() returns. Tests steer the fake
 * through its public fields and read its records to see what got past the checks. Refused calls
 * must leave no trace in those records.
 */
#include "main/facility_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace dorvex {
namespace {

using nlohmann::json;

// Answers inside the call, on the caller's thread, which is what lets the fixture's call() read a
// result without waiting.
class FakeFacilityHost : public FacilityHost {
 public:
  void show_message(const MessageRequest& r, std::function<void(std::string)> done) override {
    messages.push_back(r);
    // With no cancel label the box has a single button, so the OK label is the answer even when
    // choose_ok is false.
    done(choose_ok ? r.ok_label : r.cancel_label.value_or(r.ok_label));
  }
  void pick_paths(const OpenRequest& r, std::function<void(std::vector<std::string>)> done) override {
    opens.push_back(r);
    // Hands back all of picked whatever was asked for, so cutting the list down to one path is
    // left to the command under test.
    done(picked);
  }
  Status open_address(const std::string& a) override {
    opened.push_back(a);
    return {};
  }
  // Returns the field as it is now; a test changes window between calls and the next getter must
  // show it.
  WindowState window_state() const override { return window; }
  std::string shell_version() const override { return shell; }

  WindowState window;
  std::string shell = "6.4.2";

  bool choose_ok = true;
  std::vector<std::string> picked;
  std::vector<MessageRequest> messages;
  std::vector<OpenRequest> opens;
  std::vector<std::string> opened;
};

struct FacilityAnswer {
  bool ok = false;
  json value;
};

class FacilityCommandsTest : public ::testing::Test {
 protected:
  // Works only for commands that answer before run() returns: the callback writes to a local, and
  // a later answer would find it gone.
  FacilityAnswer call(const std::string& name, const json& args) {
    std::optional<FacilityAnswer> answer;
    commands.run(name, args, Reply([&](bool ok, std::string text) { answer = FacilityAnswer{ok, json::parse(text)}; }));
    EXPECT_TRUE(answer.has_value()) << name << " did not answer";
    // An unanswered call gives a failed, null answer, so the test goes on instead of reading an
    // empty optional.
    return answer.value_or(FacilityAnswer{});
  }

  // Declared before commands, which is built on it and sees the changes tests make to it later.
  FakeFacilityHost host;
  FacilityCommands commands{host, {"Dorvex Halvik Sandbox", "0.1.38", "us.brenmoor.dorvex"}};
};

TEST_F(FacilityCommandsTest, ExecuteNeverRunsAProgram) {
  // A plain name, a path and the empty string are refused alike; the message ends with the program
  // as it was given.
  for (const char* program : {"sh", "cmd", "/bin/ls", ""}) {
    const auto a = call("plugin:shell|execute", {{"program", program}, {"args", {"-c", "true"}}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, std::string("program not allowed on the configured shell scope: ") + program);
  }
  // A call that names no program fails as well.
  EXPECT_FALSE(call("plugin:shell|execute", json::object()).ok);
}

TEST_F(FacilityCommandsTest, OpenFollowsTheDefaultPattern) {
  struct Case {
    const char* address;
    bool opened;
  };
  for (const Case& c : {Case{"https://docs.docker.com/desktop/", true}, Case{"http://a.b", true},
                        Case{"mailto:someone@example.com", true}, Case{"tel:123", true},
                        Case{"https://", false}, Case{"https://x", false},  // needs a word char and one more
                        Case{"https://-x.example", false}, Case{"file:///etc/passwd", false},
                        Case{"javascript:alert(1)", false}, Case{"HTTPS://example.com", false},
                        Case{"ftp://example.com", false}, Case{" https://example.com", false},
                        Case{"https://example.com/\nfile:///x", false}, Case{"", false}}) {
    host.opened.clear();
    const auto a = call("plugin:shell|open", {{"path", c.address}});
    EXPECT_EQ(a.ok, c.opened) << c.address;
    // A refused address must not reach the host at all; an error reply alone would not show that.
    EXPECT_EQ(host.opened.size(), c.opened ? 1u : 0u) << c.address;
  }
}

TEST_F(FacilityCommandsTest, MessageBoxAnswersTheChosenLabel) {
  const json args = {{"message", "Xoá sandbox?"}, {"title", "Xác nhận"}, {"kind", "warning"},
                     {"okLabel", "Đồng ý"}, {"cancelLabel", "Huỷ"}};
  auto a = call("plugin:dialog|message", args);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "Đồng ý");
  // The same arguments now answer the cancel label: the page gets the text of the button, not a
  // yes or no.
  host.choose_ok = false;
  a = call("plugin:dialog|message", args);
  EXPECT_EQ(a.value, "Huỷ");
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[0].message, "Xoá sandbox?");
  EXPECT_EQ(host.messages[0].kind, "warning");

  // With only a message, the title falls back to the app's name and the kind to "info", and no
  // cancel button is made up.
  a = call("plugin:dialog|message", {{"message", "x"}});
  EXPECT_EQ(host.messages.back().title, "Dorvex Halvik Sandbox");
  EXPECT_EQ(host.messages.back().kind, "info");
  EXPECT_FALSE(host.messages.back().cancel_label.has_value());

  const size_t shown = host.messages.size();
  // A missing message, a message or label of the wrong type, and an unknown kind. The count taken
  // above shows that no box came up for them.
  for (const json& bad : {json::object(), json{{"message", 1}}, json{{"message", "x"}, {"kind", "danger"}},
                          json{{"message", "x"}, {"okLabel", true}}}) {
    EXPECT_FALSE(call("plugin:dialog|message", bad).ok) << bad.dump();
  }
  EXPECT_EQ(host.messages.size(), shown);  // nothing shown for a bad call
}

TEST_F(FacilityCommandsTest, OpenDialogAnswersNullAPathOrAList) {
  // Nothing picked, as when the user closes the dialog, is answered with null and not with an
  // empty list.
  host.picked = {};
  EXPECT_EQ(call("plugin:dialog|open", {{"directory", true}}).value, nullptr);
  // Two paths are picked in both calls below. Without multiple the answer is the first as a plain
  // string; with it, the list of both.
  host.picked = {"/home/u/a", "/home/u/b"};
  EXPECT_EQ(call("plugin:dialog|open", {{"directory", true}, {"multiple", false}, {"title", "Chọn"}}).value,
            "/home/u/a");
  EXPECT_TRUE(host.opens.back().directory);
  EXPECT_EQ(host.opens.back().title, "Chọn");
  EXPECT_EQ(call("plugin:dialog|open", {{"multiple", true}}).value, json({"/home/u/a", "/home/u/b"}));
  // The string "true" is not taken for a boolean here either.
  EXPECT_FALSE(call("plugin:dialog|open", {{"directory", "true"}}).ok);
}

TEST_F(FacilityCommandsTest, AppGettersAnswerTheIdentityTheyWereGiven) {
  // An identity unlike the fixture's in each part, so a getter with a fixed answer would fail.
  FacilityCommands other{host, {"Tên khác", "9.8.7-rc1", "vn.example.other"}};
  // Set after the object was built: the shell's version is asked for at the call, not stored at
  // construction.
  host.shell = "6.9.1";
  const auto answer = [&](const char* name) {
    std::optional<json> value;
    other.run(name, json::object(), Reply([&](bool ok, std::string text) {
      EXPECT_TRUE(ok) << name;
      value = json::parse(text);
    }));
    return value.value_or(json());
  };
  EXPECT_EQ(answer("plugin:app|version"), "9.8.7-rc1");
  EXPECT_EQ(answer("plugin:app|name"), "Tên khác");
  EXPECT_EQ(answer("plugin:app|identifier"), "vn.example.other");
  EXPECT_EQ(answer("plugin:app|shell_version"), "6.9.1");
}

// Every getter reads its own field of the window's state at the time of
// the call: one field set at a time, only its getter answers it.
TEST_F(FacilityCommandsTest, EachWindowGetterAnswersItsOwnField) {
  using Flag = bool WindowState::*;
  const std::vector<std::pair<const char*, Flag>> flags = {
      {"plugin:window|is_maximized", &WindowState::maximized},
      {"plugin:window|is_minimized", &WindowState::minimized},
      {"plugin:window|is_fullscreen", &WindowState::fullscreen},
      {"plugin:window|is_focused", &WindowState::focused},
      {"plugin:window|is_visible", &WindowState::visible},
      {"plugin:window|is_resizable", &WindowState::resizable},
      {"plugin:window|is_decorated", &WindowState::decorated},
      {"plugin:window|is_closable", &WindowState::closable},
      {"plugin:window|is_maximizable", &WindowState::maximizable},
      {"plugin:window|is_minimizable", &WindowState::minimizable},
      {"plugin:window|is_always_on_top", &WindowState::always_on_top},
      {"plugin:window|is_enabled", &WindowState::enabled},
  };
  // Twelve flags against twelve getters make 144 checks, with true expected only where the two
  // match. A getter that read its neighbour's field would fail twice: once for the flag it misses
  // and once for the one it picks up.
  for (const auto& [set_name, set_flag] : flags) {
    host.window = WindowState{};
    host.window.*set_flag = true;
    for (const auto& [name, flag] : flags) {
      EXPECT_EQ(call(name, json::object()).value, flag == set_flag) << name << " with " << set_name << " set";
    }
  }

  host.window = WindowState{};
  host.window.title = "Cửa sổ";
  // The sizes and positions below share no number, so a mix-up of inner, outer and webview, or of
  // width and height, cannot go unseen.
  host.window.inner_size = {701, 602};
  host.window.outer_size = {713, 644};
  host.window.webview_size = {699, 588};
  host.window.inner_position = {11, 22};
  host.window.outer_position = {33, 44};
  host.window.webview_position = {55, 66};
  host.window.scale_factor = 1.25;
  host.window.theme = "dark";
  const std::vector<std::pair<const char*, json>> values = {
      {"plugin:window|title", "Cửa sổ"},
      {"plugin:window|inner_size", {{"width", 701}, {"height", 602}}},
      {"plugin:window|outer_size", {{"width", 713}, {"height", 644}}},
      {"plugin:webview|webview_size", {{"width", 699}, {"height", 588}}},
      {"plugin:window|inner_position", {{"x", 11}, {"y", 22}}},
      {"plugin:window|outer_position", {{"x", 33}, {"y", 44}}},
      {"plugin:webview|webview_position", {{"x", 55}, {"y", 66}}},
      {"plugin:window|scale_factor", 1.25},
      {"plugin:window|theme", "dark"},
  };
  for (const auto& [name, value] : values) EXPECT_EQ(call(name, json::object()).value, value) << name;
  // No theme is answered with null, not with an empty string.
  host.window.theme.reset();
  EXPECT_EQ(call("plugin:window|theme", json::object()).value, nullptr);
}

TEST_F(FacilityCommandsTest, TheRestIsNotSupported) {
  // Unknown groups and unknown commands of known groups get the same refusal: the window's title
  // can be read, but set_title is not served.
  for (const char* name : {"plugin:menu|new", "plugin:updater|check", "plugin:path|join", "plugin:event|emit",
                           "plugin:window|internal_toggle_maximize", "plugin:tray|new", "plugin:window|set_title",
                           "plugin:webview|print"}) {
    const auto a = call(name, json::object());
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.value, std::string("Command ") + name + " is not supported by this program");
  }
}

TEST_F(FacilityCommandsTest, ListenChecksTheEventName) {
  const auto first = call("plugin:event|listen", {{"event", "vm-ip-changed"}});
  const auto second = call("plugin:event|listen", {{"event", "installer-progress"}});
  ASSERT_TRUE(first.ok && second.ok);
  // Each listener gets an id of its own, which unlisten takes back together with the event's name.
  EXPECT_NE(first.value, second.value);
  // The empty name, a space, angle brackets and a newline are all refused; letters and hyphens
  // passed above.
  for (const char* bad : {"", "a b", "x<y>", "ev\n"}) {
    EXPECT_FALSE(call("plugin:event|listen", {{"event", bad}}).ok) << bad;
  }
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "vm-ip-changed"}, {"id", first.value}}).ok);
}

}  // namespace
}  // namespace dorvex
