/*
 * Checks who may call which command. One group of tests counts the entries of the table resolved
 * from the embedded configuration and puts commands to admit() for different callers; another
 * resolves small capabilities written inline. The first group shares one table, which the tests
 * only read. The counts are exact, so granting or dropping a command in the configuration means
 * changing them here too.
 */
#include "main/permissions.h"

#include <gtest/gtest.h>

#include "main/app_context.h"

namespace dorvex {
namespace {

// Built on first use and kept for the whole run, so the configuration is parsed and resolved once
// however many tests ask. It comes from the embedded configuration rather than a sample, so the
// counts below describe what the program grants.
const PermissionTable& product_table() {
  static const PermissionTable table = [] {
    auto ctx = build_app_context(embedded_config());
    EXPECT_TRUE(ctx) << ctx.error();
    return ctx->permissions;
  }();
  return table;
}

// The caller that the granted entries are written for: local content in the window and webview
// labelled main.
const Caller kMainWindow{OriginKind::Local, "main", "main"};

TEST(ResolvedCapability, HoldsOneHundredCommandsAndOneHundredTwoEntries) {
  const auto& t = product_table();
  EXPECT_EQ(t.allowed.size(), 100u);
  // A command can hold several entries, one for each permission that leads to it. The message
  // command has 3, which leaves 99 entries for the other 99 commands: 99 + 3 = 102.
  EXPECT_EQ(t.entry_count(), 102u);
  EXPECT_TRUE(t.denied.empty());
  // Question, confirmation and message are all message boxes.
  ASSERT_EQ(t.allowed.count("plugin:dialog|message"), 1u);
  EXPECT_EQ(t.allowed.at("plugin:dialog|message").size(), 3u);
  for (const auto& [name, entries] : t.allowed) {
    for (const auto& e : entries) {
      EXPECT_EQ(e.origin, OriginKind::Local) << name;
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"}) << name;
      // An empty webview list means that the entry does not narrow by webview; the window label
      // decides.
      EXPECT_TRUE(e.webviews.empty()) << name;
    }
  }
}

TEST(ResolvedCapability, CountsPerFacility) {
  std::map<std::string, int> per_facility;
  for (const auto& [name, entries] : product_table().allowed) {
    // Cuts the facility out of the full name: "plugin:" is 7 characters long, and in
    // plugin:dialog|message the bar stands at 13, so 13 - 7 = 6 characters from position 7 give
    // "dialog".
    per_facility[name.substr(7, name.find('|') - 7)]++;
  }
  // These add up to the 100 commands of the test above, so a changed grant shows up in both
  // places.
  const std::map<std::string, int> expected = {{"app", 8},  {"event", 4},    {"image", 5},   {"menu", 22},
                                               {"path", 8}, {"resources", 1}, {"tray", 12},  {"webview", 4},
                                               {"window", 28}, {"dialog", 2}, {"shell", 2}, {"updater", 4}};
  EXPECT_EQ(per_facility, expected);
}

TEST(Admission, FromTheMainWindow) {
  struct Case {
    const char* command;
    bool admitted;
  };
  for (const Case& c : {
           Case{"list_vms", true},  // the program's own commands need no grant
           Case{"app_version", true},
           Case{"plugin:dialog|message", true},
           Case{"plugin:dialog|open", true},
           Case{"plugin:window|title", true},
           Case{"plugin:webview|webview_size", true},
           Case{"plugin:window|internal_toggle_maximize", true},
           Case{"plugin:shell|execute", true},
           Case{"plugin:shell|open", true},
           Case{"plugin:updater|download_and_install", true},
           Case{"plugin:event|listen", true},
           Case{"plugin:dialog|save", false},
           Case{"plugin:window|set_title", false},
           Case{"plugin:window|close", false},
           Case{"plugin:window|create", false},
           Case{"plugin:webview|create_webview_window", false},
           Case{"plugin:app|default_window_icon", false},
           Case{"plugin:shell|spawn", false},
           Case{"plugin:shell|kill", false},
           Case{"plugin:dialog|Message", false},  // names match exactly
           Case{"plugin:nothing|here", false},
       }) {
    const auto s = admit(product_table(), c.command, kMainWindow);
    EXPECT_EQ(s.ok(), c.admitted) << c.command;
    if (!c.admitted && !s.ok()) {
      // The whole refusal text is compared, with the command spelled as the caller sent it.
      EXPECT_EQ(s.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(Admission, RefusesRemoteContentAndOtherWindows) {
  // Same window and webview labels as the main window, so the origin alone causes the refusal. It
  // reaches even the program's own commands, which need no grant.
  const Caller remote{OriginKind::Remote, "main", "main"};
  for (const char* cmd : {"app_version", "list_vms", "plugin:dialog|message", "plugin:window|title"}) {
    const auto s = admit(product_table(), cmd, remote);
    ASSERT_FALSE(s.ok()) << cmd;
    EXPECT_EQ(s.error(), std::string("Command ") + cmd + " not allowed by ACL");
  }
  const Caller other{OriginKind::Local, "second", "second"};
  EXPECT_FALSE(admit(product_table(), "plugin:window|title", other).ok());
  // A local window with another label loses the plugin commands, whose entries name main, but
  // keeps the program's own.
  EXPECT_TRUE(admit(product_table(), "app_version", other).ok());
}

TEST(Resolution, ExpandsSetsDeniesAndRefusesUnknownNames) {
  const auto& defs = shell_permission_definitions();
  // A set expands to its members: shell:default gives open alone. That the product also admits
  // execute must come from a further permission in its configuration.
  auto shell_default = resolve_capability(
      nlohmann::json{{"windows", {"main"}}, {"permissions", {"shell:default"}}}, defs);
  ASSERT_TRUE(shell_default) << shell_default.error();
  EXPECT_EQ(shell_default->allowed.size(), 1u);
  EXPECT_EQ(shell_default->allowed.count("plugin:shell|open"), 1u);

  // The deny holds beside the set that is granted with it: title is refused while is_focused still
  // passes. The window pattern ma* has to match the label main for the second result.
  auto with_deny = resolve_capability(
      nlohmann::json{{"windows", {"ma*"}}, {"permissions", {"core:window:default", "core:window:deny-title"}}},
      defs);
  ASSERT_TRUE(with_deny) << with_deny.error();
  EXPECT_FALSE(admit(*with_deny, "plugin:window|title", kMainWindow).ok());
  EXPECT_TRUE(admit(*with_deny, "plugin:window|is_focused", kMainWindow).ok());  // glob pattern

  auto unknown = resolve_capability(nlohmann::json{{"permissions", {"dialog:allow-everything"}}}, defs);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "capability: unknown permission dialog:allow-everything");

  // Asking for remote origins fails the resolution itself, even with no permission listed, so no
  // table comes out of it.
  auto remote = resolve_capability(nlohmann::json{{"origins", "remote"}, {"permissions", nlohmann::json::array()}},
                                   defs);
  EXPECT_FALSE(remote);
}

// Permissions spell a facility core:window, while callers send plugin:window|title. Entries are
// looked up by the full command name, so both spellings must end in the same one.
TEST(FullCommandName, DropsTheCorePrefix) {
  EXPECT_EQ(full_command_name("core:window", "title"), "plugin:window|title");
  EXPECT_EQ(full_command_name("dialog", "message"), "plugin:dialog|message");
}

}  // namespace
}  // namespace dorvex
