/*
 * Pins the text and JSON helpers used around heal images and recreated containers: building a tag,
 * filtering image lines, recognising a port conflict and reading the SSH host port. Each is called
 * directly on literal input, so no engine runs.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "docker/heal_images.h"
#include "docker/recreate.h"

namespace dorvex {
namespace {

// Unsuitable characters become hyphens, leading dots and hyphens go, and the name is cut to 96
// characters before the stamp is added: ".my box" with 7 gives "my-box-7". A name with nothing
// left becomes "snap".
TEST(HealImageTag, NamesTheImageAfterTheSandbox) {
  struct Case { std::string name; std::uint64_t stamp; std::string tag; };
  const std::string letters120(120, 'a');
  for (const Case& c : {
           Case{".my box", 7, "my-box-7"},
           Case{"..--.-", 12, "snap-12"},
           Case{"", 0, "snap-0"},
           Case{"_keep", 3, "_keep-3"},
           Case{letters120, 9, std::string(96, 'a') + "-9"},
           Case{"caf\xC3\xA9", 1, "caf--1"},          // one non-ASCII letter, one hyphen
           Case{"\xF0\x9F\x98\x80x", 1, "x-1"},      // a four-byte character, then leading "-" stripped
           Case{"a\xFF" "b", 1, "a-b-1"},             // an invalid byte counts as one character
       }) {
    EXPECT_EQ(heal_image_tag(c.name, c.stamp), c.tag) << c.name;
  }
  // The replacement alone strips nothing: space, slash and the two-byte letter give one hyphen
  // each.
  EXPECT_EQ(tag_safe_chars("A.b-c_9 /\xC3\xA9"), "A.b-c_9---");
}

TEST(HealImageLines, KeepsNamedImagesInOrder) {
  EXPECT_EQ(heal_image_lines("dorvex-halvik-heal:a-1\r\n  \n<none>:<none>\nlocalhost/dorvex-halvik-heal:b-2  \nx:<none>"),
            (std::vector<std::string>{"dorvex-halvik-heal:a-1", "localhost/dorvex-halvik-heal:b-2"}));
}

// Case is ignored. "bind for" counts only together with "failed", in either order; neither is
// enough alone.
TEST(IsPortConflict, ReadsTheEnginesWords) {
  struct Case { const char* text; bool conflict; };
  for (const Case& c : {
           Case{"Bind for 127.0.0.1:20000 FAILED: port is busy", true},
           Case{"FAILED ... BIND FOR 127.0.0.1:20000", true},
           Case{"listen tcp4 127.0.0.1:2: bind: Address Already In Use", true},
           Case{"driver failed programming: port is already allocated", true},
           Case{"bind for 127.0.0.1:20000 is odd", false},
           Case{"start failed", false},
           Case{"no such container", false},
       }) {
    EXPECT_EQ(is_port_conflict(c.text), c.conflict) << c.text;
  }
}

TEST(InspectSshHostPort, TakesTheFirstBindingThatParses) {
  auto with = [](nlohmann::json bindings) { return nlohmann::json{{"HostConfig", {{"PortBindings", bindings}}}}; };
  using nlohmann::json;
  struct Case { json doc; std::optional<std::uint16_t> port; };
  for (const Case& c : {
           // Entries that do not parse are skipped: an empty string, a JSON number, 65536 (beyond
           // 16 bits). A leading plus sign is accepted, and "0" is returned as 0, not as absent.
           Case{with({{"22/tcp", {{{"HostPort", ""}}, {{"HostPort", "20001"}}}}}), 20001},
           Case{with({{"22/tcp", {{{"HostPort", 20002}}, {{"HostPort", "20003"}}}}}), 20003},
           Case{with({{"22/tcp", {{{"HostPort", "+20004"}}}}}), 20004},
           Case{with({{"22/tcp", {{{"HostPort", "0"}}}}}), 0},
           Case{with({{"22/tcp", {{{"HostPort", "65536"}}, {{"HostPort", "+"}}, {{"HostPort", "1a"}}}}}), std::nullopt},
           Case{with(nullptr), std::nullopt},
           Case{with({{"22/tcp", nullptr}}), std::nullopt},
           Case{with({{"80/tcp", {{{"HostPort", "8080"}}}}}), std::nullopt},
           Case{json{{"HostConfig", nullptr}}, std::nullopt},
           Case{json::array(), std::nullopt},
       }) {
    EXPECT_EQ(inspect_ssh_host_port(c.doc), c.port) << c.doc.dump();
  }
}

}  // namespace
}  // namespace dorvex
