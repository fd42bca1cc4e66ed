/*
 * Feeds JSON texts to read_app_state and checks both outcomes: the exact message with line and
 * column for a text it rejects, and the parsed AppState for one it accepts. The rejected texts sit
 * in one table walked by a single loop, while defaults, key order and escapes have tests of their
 * own. Messages are compared whole, so a change of wording, or of the point where the reader stops
 * counting, breaks a case here.
 */
#include "json/state_reader.h"

#include <gtest/gtest.h>

namespace dorvex::json {
namespace {

// Pairs a JSON text with the complete error expected for it. Both are C strings, so a text holding
// a zero byte would be cut short there.
struct Bad {
  const char* text;
  const char* message;
};

TEST(StateReader, RejectsWithTheReadersTextAndPosition) {
  // Columns restart at 0 after a newline. A scalar of the wrong type is reported once it has been
  // read: in `{"vms": 5}` the 5 is the ninth character, hence column 9. An array or object of the
  // wrong type is reported before its bracket is taken, so `[]` gives column 0. A missing field
  // points at the closing brace, a duplicate one at the end of the second key, before its value.
  for (const Bad& c : {
           Bad{"", "EOF while parsing a value at line 1 column 0"},
           Bad{"   \n  ", "EOF while parsing a value at line 2 column 2"},
           Bad{"{}", "missing field `vms` at line 1 column 2"},
           Bad{"{", "EOF while parsing an object at line 1 column 1"},
           Bad{R"({"vms")", "EOF while parsing an object at line 1 column 6"},
           Bad{R"({"vms": [)", "EOF while parsing a list at line 1 column 9"},
           Bad{R"({"vms": [], )", "EOF while parsing a value at line 1 column 12"},
           Bad{R"({"vm)", "EOF while parsing a string at line 1 column 4"},
           Bad{R"({"vms": null})", "invalid type: null, expected a sequence at line 1 column 12"},
           Bad{R"({"vms": 5})", "invalid type: integer `5`, expected a sequence at line 1 column 9"},
           Bad{R"({"vms": -2.5})", "invalid type: floating point `-2.5`, expected a sequence at line 1 column 12"},
           Bad{"{\n  \"vms\": {}\n}", "invalid type: map, expected a sequence at line 2 column 9"},
           Bad{"[]", "invalid type: sequence, expected struct AppState at line 1 column 0"},
           Bad{R"("state")", "invalid type: string \"state\", expected struct AppState at line 1 column 7"},
           Bad{R"({"vms": [], "vms": []})", "duplicate field `vms` at line 1 column 17"},
           Bad{R"({"vms": [], "runtime_check_skipped": "true"})",
               "invalid type: string \"true\", expected a boolean at line 1 column 43"},
           Bad{R"({"vms": [], "runtime_check_skipped": 1})",
               "invalid type: integer `1`, expected a boolean at line 1 column 38"},
           Bad{R"({"vms": []} x)", "trailing characters at line 1 column 13"},
           Bad{R"({"vms": [],})", "trailing comma at line 1 column 12"},
           Bad{R"({"vms": [] "x": 1})", "expected `,` or `}` at line 1 column 12"},
           Bad{R"({vms: []})", "key must be a string at line 1 column 2"},
           Bad{R"({"vms" []})", "expected `:` at line 1 column 8"},
           Bad{R"({"vms": [}])", "expected value at line 1 column 10"},
           Bad{R"({"vms": nul})", "expected ident at line 1 column 12"},
           Bad{R"({"vms":[{"vm_name":"a"}]})", "missing field `key_path` at line 1 column 23"},
           Bad{R"({"vms":[{"vm_name":"a","key_path":"k","host_alias":"a","mounts":null}]})",
               "invalid type: null, expected a sequence at line 1 column 68"},
           Bad{R"({"vms":[{"vm_name":null,"key_path":"k","host_alias":"a"}]})",
               "invalid type: null, expected a string at line 1 column 23"},
           Bad{R"({"vms":[["a","k","a"]]})", "invalid type: sequence, expected struct VmEntry at line 1 column 8"},
           Bad{R"({"vms":[{"vm_name":"a","key_path":"k","host_alias":"a","mounts":[{"host_path":"h"}]}]})",
               "missing field `vm_path` at line 1 column 82"},
           Bad{R"({"vms":[{"vm_name":"a\q"}]})", "invalid escape at line 1 column 23"},
           Bad{"{\"vms\":[{\"vm_name\":\"a\tb\"}]}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
           Bad{R"({"vms":[{"vm_name":"\ud800"}]})", "unexpected end of hex escape at line 1 column 27"},
           // Unknown keys are skipped, but their syntax is still checked.
           Bad{R"({"x": [1,], "vms": []})", "expected value at line 1 column 10"},
           Bad{R"({"x": 01, "vms": []})", "invalid number at line 1 column 8"},
           Bad{R"({"x": {"a" 1}, "vms": []})", "expected `:` at line 1 column 12"},
       }) {
    const auto r = read_app_state(c.text);
    // An accepted text has no error to look at, so the test stops here instead of going on to
    // error().
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(StateReader, ReadsRecordsWithTheirDefaults) {
  // Unknown keys appear at three depths: beside `vms`, in a record and in a mount. The blank after
  // the last brace must pass as well, unlike the `x` in the table above.
  const auto r = read_app_state(R"({
    "extra": {"nested": [1, 2.5e3, "s\u00e9", null, true, {"k": []}]},
    "vms": [
      {"vm_name": "a", "key_path": "C:\\Users\\u\\dorvex_halvik", "host_alias": "a", "unknown": 1},
      {"vm_name": "a", "key_path": "", "host_alias": "", "last_ip": null, "mounts": []},
      {"vm_name": "b", "key_path": "k", "host_alias": "b", "last_ip": "127.0.0.1",
       "mounts": [{"vm_path": "/srv", "host_path": "C:\\w", "x": false}]}
    ]
  } )");
  ASSERT_TRUE(r) << r.error();
  const AppState& s = *r;
  // The text leaves this key out, and its absence means false rather than a missing field.
  EXPECT_FALSE(s.runtime_check_skipped);
  ASSERT_EQ(s.vms.size(), 3u);
  EXPECT_EQ(s.vms[0].key_path, "C:\\Users\\u\\dorvex_halvik");
  // The first record has no last_ip and the second has a null one; both are allowed, while a null
  // vm_name is an error.
  EXPECT_EQ(s.vms[0].last_ip, std::nullopt);
  EXPECT_TRUE(s.vms[0].mounts.empty());
  EXPECT_EQ(s.vms[1].vm_name, "a");  // duplicates are read as they stand
  EXPECT_EQ(s.vms[2].last_ip, "127.0.0.1");
  // The text names vm_path first, yet the host path lands in the first member: keys are matched by
  // name, not by position.
  EXPECT_EQ(s.vms[2].mounts, (std::vector<SharedFolder>{{"C:\\w", "/srv"}}));
}

TEST(StateReader, AnEmptyListIsTheDefaultState) {
  const auto r = read_app_state(R"({"vms": []})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, AppState{});
  // Here the flag precedes the list, so the reader may not rely on the order in which the file is
  // written.
  const auto skipped = read_app_state(R"({"runtime_check_skipped": true, "vms": []})");
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->runtime_check_skipped);
}

TEST(StateReader, DecodesEscapes) {
  // The raw literal leaves the escapes for the reader to decode. The pair d83d, de00 combines to
  // 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which takes the four bytes F0 9F 98 80 in UTF-8.
  const auto r = read_app_state(R"({"vms":[{"vm_name":"\u00e9\ud83d\ude00\n\/","key_path":"","host_alias":""}]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->vms[0].vm_name, "\xC3\xA9\xF0\x9F\x98\x80\n/");
}

}  // namespace
}  // namespace dorvex::json
