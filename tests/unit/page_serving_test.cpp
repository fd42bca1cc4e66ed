/*
 * Pins the text rules for serving the page: where with_csp_meta inserts the policy's meta tag, how
 * it escapes the policy, and which Content-Type content_type_for gives a path. Each test compares
 * plain strings, so no page has to be served.
 */
#include "main/page_serving.h"

#include <gtest/gtest.h>

namespace dorvex {
namespace {

const std::string kMeta = R"(<meta http-equiv="Content-Security-Policy" content="default-src 'self'">)";

TEST(CspMeta, GoesFirstIntoTheHead) {
  struct Case {
    const char* html;
    std::string expected;
  };
  // The tag goes right after the opening head tag, in upper or lower case and with or without
  // attributes; lacking a head, after the doctype; lacking both, first. Position matters because a
  // browser does not apply a meta policy to content that precedes it, such as a script.
  const std::vector<Case> cases = {
      {"<!doctype html><html><head><meta charset=\"utf-8\"><script src=app.js></script></head></html>",
       "<!doctype html><html><head>" + kMeta + "<meta charset=\"utf-8\"><script src=app.js></script></head></html>"},
      {"<HTML><HEAD lang=\"vi\">\n<title>x</title>", "<HTML><HEAD lang=\"vi\">" + kMeta + "\n<title>x</title>"},
      // <header> is not <head>.
      {"<body><header>h</header>", kMeta + "<body><header>h</header>"},
      {"<!DOCTYPE html>\n<p>no head", "<!DOCTYPE html>" + kMeta + "\n<p>no head"},
      {"\xEF\xBB\xBF<!doctype html><p>", "\xEF\xBB\xBF<!doctype html>" + kMeta + "<p>"},
      {"", kMeta},
  };
  for (const auto& c : cases) EXPECT_EQ(with_csp_meta(c.html, "default-src 'self'"), c.expected) << c.html;
}

TEST(CspMeta, EscapesThePolicyForTheAttribute) {
  EXPECT_EQ(with_csp_meta("<head>", "a\"b<c>&"),
            R"(<head><meta http-equiv="Content-Security-Policy" content="a&quot;b&lt;c&gt;&amp;">)");
}

TEST(ContentType, NamesTheCharsetOfText) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The extension matches in either case, as .PNG shows, and a path without one falls back to
  // application/octet-stream.
  for (const Case& c : {Case{"/index.html", "text/html; charset=utf-8"},
                        Case{"/app.js", "text/javascript; charset=utf-8"},
                        Case{"/styles.css", "text/css; charset=utf-8"}, Case{"/logo.png", "image/png"},
                        Case{"/kiro-step-2.PNG", "image/png"}, Case{"/blob", "application/octet-stream"}}) {
    EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
  }
}

}  // namespace
}  // namespace dorvex
