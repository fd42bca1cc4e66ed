/*
 * Builds the application context from the embedded configuration and checks the values that come
 * out, then feeds the same builder spoiled copies and expects an error result. The updater entry
 * goes one stage further: the plugin JSON held by the context is handed to read_updater_settings,
 * so both stages are checked on the same data. Page asset keys are checked by themselves, without
 * a context.
 */
#include "main/app_context.h"

#include <gtest/gtest.h>

#include "installer/updater_settings.h"

namespace dorvex {
namespace {

TEST(ProductContext, CarriesTheIdentityWindowAndPolicy) {
  auto ctx = build_app_context(embedded_config());
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->version_text, "0.1.38");
  EXPECT_EQ(ctx->version.to_string(), "0.1.38");
  EXPECT_EQ(ctx->product_name, "Dorvex Halvik Sandbox");
  EXPECT_EQ(ctx->identifier, "us.brenmoor.dorvex");
  EXPECT_EQ(ctx->package.package_name, "dorvex-halvik");
  EXPECT_EQ(ctx->package.version, "0.1.38");

  ASSERT_EQ(ctx->windows.size(), 1u);
  const WindowConfig& w = ctx->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Dorvex Halvik Sandbox");
  EXPECT_EQ(w.width, 720.0);
  EXPECT_EQ(w.height, 620.0);
  EXPECT_TRUE(w.center && w.create && w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top);
  EXPECT_TRUE(w.zoom_hotkeys);

  EXPECT_EQ(ctx->csp,
            "default-src 'self'; connect-src 'self' https://updates.brenmoor.example; "
            "style-src 'self' 'unsafe-inline'");
}

TEST(ProductContext, UpdaterEntryReadsAsConfigured) {
  auto ctx = build_app_context(embedded_config());
  ASSERT_TRUE(ctx) << ctx.error();
  // Checked before the subscript below, which would otherwise create an empty entry for a missing
  // key instead of failing.
  ASSERT_TRUE(ctx->plugins.contains("updater"));
  const auto& entry = ctx->plugins["updater"];
  EXPECT_EQ(entry["pubkey"].get<std::string>().size(), 152u);

  auto s = read_updater_settings(entry);
  ASSERT_TRUE(s) << s.error();
  // The placeholders stay for the updater to fill in.
  EXPECT_EQ(s->endpoints, std::vector<std::string>{
                              "https://updates.brenmoor.example/dorvex-halvik-sandbox/{{target}}-{{arch}}/latest-v2.json"});
  EXPECT_EQ(s->install_mode, "passive");

  // `active` is not read: switching it off changes nothing.
  auto inactive = entry;
  // `inactive` is a copy, as plain auto drops the reference, so the context's own entry keeps its
  // value.
  inactive["active"] = false;
  auto s2 = read_updater_settings(inactive);
  ASSERT_TRUE(s2) << s2.error();
  EXPECT_EQ(s2->endpoints, s->endpoints);
  EXPECT_EQ(s2->key.public_key, s->key.public_key);
}

// Each case spoils one field of a fresh copy, so a failure points to that field. The version "0.1"
// lacks its third part, and "0.01.38" has three but pads the second with a zero.
TEST(ContextBuild, FailsOnABrokenConfiguration) {
  struct Case {
    const char* what;
    void (*spoil)(EmbeddedConfig&);
  };
  for (const Case& c : {
           Case{"version", [](EmbeddedConfig& e) { e.version = "0.1"; }},
           Case{"version with leading zero", [](EmbeddedConfig& e) { e.version = "0.01.38"; }},
           Case{"capability JSON", [](EmbeddedConfig& e) { e.capability_json = "{"; }},
           Case{"capability permission", [](EmbeddedConfig& e) { e.capability_json = R"({"permissions":["x:y"]})"; }},
           Case{"plugins", [](EmbeddedConfig& e) { e.plugins_json = "[]"; }},
           Case{"policy", [](EmbeddedConfig& e) { e.csp.clear(); }},
           // The JSON reader throws on these: the build must fail, not throw.
           Case{"origins of the wrong type", [](EmbeddedConfig& e) { e.capability_json = R"({"origins":5})"; }},
       }) {
    EmbeddedConfig config = embedded_config();
    c.spoil(config);
    // Starts as a failure so that the macro's statement has something to assign to. After a throw
    // it would still hold this value and pass the last check, so EXPECT_NO_THROW is what tells a
    // throw from a returned error.
    Result<AppContext> ctx = fail("not built");
    EXPECT_NO_THROW(ctx = build_app_context(config)) << c.what;
    EXPECT_FALSE(ctx) << c.what;
  }
}

TEST(PageAssets, AreTheSixFilesOnly) {
  for (const char* key : {"/index.html", "/app.js", "/styles.css", "/logo.png", "/kiro-step-2.png",
                          "/kiro-step-3.png"}) {
    EXPECT_TRUE(is_page_asset(key)) << key;
  }
  // Near misses: keys are matched whole and by letter case, with the leading slash required, and
  // "/" does not stand for the index page.
  for (const char* key : {"index.html", "/", "/INDEX.html", "/index.html/", "/../index.html", "/src/app.js"}) {
    EXPECT_FALSE(is_page_asset(key)) << key;
  }
}

}  // namespace
}  // namespace dorvex
