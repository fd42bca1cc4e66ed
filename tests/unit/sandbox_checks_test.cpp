/*
 * Feeds literal values to the checks on sandbox names and mount values, and to the readers that
 * take volumes, name and program label from a container's inspect JSON. No engine is asked and the
 * tests share no state, so their order is free. The readers also get partial or mistyped JSON,
 * which must end in a fallback, false or an error, not an exception.
 */
#include "docker/sandbox_checks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "docker/container.h"
#include "docker/names.h"

namespace dorvex {
namespace {

TEST(CheckSandboxName, RefusesWhatCouldReadAsAnOption) {
  for (const char* ok : {"box", "a", "dorvex-halvik", "B_2.x-y"}) EXPECT_TRUE(check_sandbox_name(ok)) << ok;
  // Dash, dot and underscore are refused only as the first character; "B_2.x-y" above holds all
  // three further in.
  for (const char* bad : {"--all", "-f", ".box", "_box", "", "a b", "a/b"}) {
    EXPECT_EQ(check_sandbox_name(bad).error(), kInvalidSandboxNameMessage) << bad;
  }
}

TEST(CheckMountValues, MountValuesAreData) {
  struct Case { std::string host, vm; bool ok; };
  for (const Case& c : {
           // A colon separates the fields of a volume argument, so the host side may hold one only
           // after a drive letter: "C:\Users" passes, the second colon of "C:\a:b" does not.
           Case{"/home/me/src", "/work", true},
           Case{"C:\\Users\\me\\src", "/work", true},
           Case{"c:/Users/me", "/w", true},
           Case{"/home/me", "/work:U", false},      // would change the owner of the host folder
           Case{"/home/me:/etc", "/work", false},
           Case{"C:\\a:b", "/work", false},
           Case{"/home/me", "/work,ro", false},
           Case{"/home/me,x", "/work", false},
           Case{"/home/me\n", "/work", false},
           Case{"/home/me", "/wo\trk", false},
           Case{"/home/me", "work", false},          // not absolute
           Case{"/home/me", "", false},
           Case{"/home/me", "C:/work", false},
       }) {
    EXPECT_EQ(check_mount_values({c.host, c.vm}).ok(), c.ok) << c.host << " -> " << c.vm;
  }
}

TEST(VolumesFromInspect, FollowTheContainer) {
  using nlohmann::json;
  // Volumes keep their names when a container is renamed, so they are found by destination, not by
  // the name passed in; the bind at /work is passed over.
  const json renamed = {{"Mounts",
                         {{{"Type", "volume"}, {"Name", "dorvex-halvik-home-old"}, {"Destination", "/home/ubuntu"}},
                          {{"Type", "bind"}, {"Source", "/src"}, {"Destination", "/work"}},
                          {{"Type", "volume"}, {"Name", "dorvex-halvik-sshkeys-old"},
                           {"Destination", "/etc/ssh/host_keys"}}}}};
  EXPECT_EQ(*volumes_from_inspect(renamed, "new"),
            (SandboxVolumes{"dorvex-halvik-home-old", "dorvex-halvik-sshkeys-old"}));
  // Absent (or not named volumes there): the template of the current name.
  const json bare = {{"Mounts", {{{"Type", "bind"}, {"Source", "/x"}, {"Destination", "/home/ubuntu"}}}}};
  EXPECT_EQ(*volumes_from_inspect(bare, "box"), template_volumes("box"));
  // Spelled out, because the comparison with template_volumes above would follow a change of the
  // template unnoticed.
  EXPECT_EQ(*volumes_from_inspect(json::object(), "box"),
            (SandboxVolumes{"dorvex-halvik-home-box", "dorvex-halvik-sshkeys-box"}));
  const json odd = {{"Mounts", {{{"Type", "volume"}, {"Name", "v:U"}, {"Destination", "/home/ubuntu"}}}}};
  // An error, not the template: falling back would name a volume the container does not use.
  EXPECT_FALSE(volumes_from_inspect(odd, "box"));
}

// Docker names a container "/box", Podman "box"; an inspect of "box" that
// found a container by its ID or an ID prefix shows another name.
TEST(IsNamed, OnlyTheExactName) {
  using nlohmann::json;
  EXPECT_TRUE(is_named(json{{"Name", "box"}}, "box"));
  EXPECT_TRUE(is_named(json{{"Name", "/box"}}, "box"));
  // Just one leading slash is dropped, so "//box" leaves "/box" and does not match.
  for (const json& other : {json{{"Name", "/boxx"}}, json{{"Name", "xbox"}}, json{{"Name", "//box"}},
                            json{{"Name", 1}}, json::object()}) {
    EXPECT_FALSE(is_named(other, "box")) << other.dump();
  }
}

TEST(ProgramLabel, IsReadFromTheConfiguration) {
  using nlohmann::json;
  EXPECT_TRUE(has_program_label({{"Config", {{"Labels", {{"us.brenmoor.dorvex", "1"}}}}}}));
  // The label's value counts, not its presence.
  EXPECT_FALSE(has_program_label({{"Config", {{"Labels", {{"us.brenmoor.dorvex", "0"}}}}}}));
  EXPECT_FALSE(has_program_label({{"Config", {{"Labels", nullptr}}}}));
  EXPECT_FALSE(has_program_label(json::object()));
}

}  // namespace
}  // namespace dorvex
