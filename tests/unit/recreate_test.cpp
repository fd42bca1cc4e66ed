// The recreation on the stateful fake engine: each step failed in turn,
// and what the engine holds afterwards.
#include "docker/recreate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/busy_names.h"
#include "docker/heal_images.h"
#include "docker/ssh_port.h"
#include "ssh_config.h"
#include "support/engine_fixture.h"
#include "support/home_dir.h"
#include "support/sandbox_world.h"

namespace dorvex {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using Args = std::vector<std::string>;
using nlohmann::json;

std::vector<std::string> matching(const std::vector<std::string>& names, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  }
  return out;
}

class Recreate : public testing::EngineTest {
 protected:
  // The recreation's own heal image, and the backups left.
  std::vector<std::string> new_heal_images(const json& w) {
    auto images = matching(testing::world_list(w, "images"), "dorvex-halvik-heal:box-");
    images.erase(std::remove(images.begin(), images.end(), "dorvex-halvik-heal:box-1"), images.end());
    return images;
  }
  std::vector<std::string> backups(const json& w) { return matching(testing::world_containers(w), "box-preheal-"); }
  // A heal reads the Host blocks of the SSH configuration.
  testing::FakeHome home_;
  std::vector<Args> calls_starting(const std::string& verb) {
    std::vector<Args> out;
    for (auto& a : engine_calls()) {
      if (!a.empty() && a[0] == verb) out.push_back(a);
    }
    return out;
  }
};

// One step of the recreation failed, for a running and a stopped sandbox.
struct Fault {
  const char* step;
  Args prefix;               // the failing call
  std::vector<testing::FakeReply> replies;
  bool succeeds;             // else the old container is back under its name, as it was
  bool backup_left;
  bool old_heal_image_left;  // the earlier recreation's unused image
};

const testing::FakeReply kBoom{.exit = 1, .err = "boom\n"};
const testing::FakeReply kPass{.pass = true};

TEST_F(Recreate, EveryFailingStepLeavesWhatTheTableSays) {
  const std::vector<Fault> faults = {
      {"none", {"no-such-call"}, {kBoom}, true, false, false},
      {"status query", {"inspect", "--format"}, {kBoom}, true, false, false},
      {"configuration read", {"inspect", "box"}, {kBoom}, false, false, true},
      {"commit", {"commit"}, {kBoom}, false, false, true},
      {"rename", {"rename", "box"}, {kBoom}, false, false, true},
      {"create", {"create"}, {kBoom}, false, false, true},
      {"stop of the backup", {"stop"}, {kBoom}, true, false, false},
      {"start", {"start", "box"}, {kBoom, kPass}, false, false, true},
      {"removal of the backup", {"rm", "-f"}, {kBoom}, true, true, false},
      {"image listing", {"images"}, {kBoom}, true, false, true},
      {"image removal", {"rmi"}, {kBoom}, true, false, true},
  };
  for (const Fault& f : faults) {
    for (const bool was_running : {true, false}) {
      SCOPED_TRACE(std::string(f.step) + (was_running ? ", running" : ", stopped"));
      testing::FakeEngine engine;
      engine.with_world(testing::two_sandbox_world(was_running));
      engine.on_prefix(f.prefix, f.replies);

      const Status s = recreate_sandbox("box", {{"/src", "/work"}, {"/more", "/more"}}, 20007);
      const json w = engine.world();
      EXPECT_EQ(s.ok(), f.succeeds) << (s ? "" : s.error());
      if (!s) {
        EXPECT_THAT(s.error(), HasSubstr("boom"));
      }

      const json box = w["containers"]["box"];
      if (f.succeeds) {
        EXPECT_THAT(box["image"].get<std::string>(), StartsWith("dorvex-halvik-heal:box-"));
        EXPECT_EQ(box["running"], true);  // also when it was stopped
        EXPECT_EQ(box["port"], 20007);
        EXPECT_EQ(box["mounts"].size(), 4u);
        EXPECT_EQ(new_heal_images(w).size(), 1u);  // in use by the new container
      } else {
        json old = box;
        old.erase("id");  // the renames kept it: the same container
        EXPECT_EQ(old, testing::two_sandbox_world(was_running)["containers"]["box"]) << "not rolled back";
        EXPECT_THAT(new_heal_images(w), IsEmpty());
      }
      EXPECT_EQ(backups(w).size(), f.backup_left ? 1u : 0u);
      EXPECT_EQ(testing::world_list(w, "images").size(), 3u - !f.old_heal_image_left + new_heal_images(w).size());
      EXPECT_THAT(testing::world_list(w, "images"), Contains("dorvex-halvik-heal:other-5"));  // in use
      EXPECT_EQ(w["containers"]["other"]["running"], true);
      EXPECT_FALSE(is_busy("box"));
      for (const auto& b : backups(w)) EXPECT_FALSE(is_busy(b));
    }
  }
}

// The exact steps, and the volumes the sandbox mounts now (those of the
// name it was created under), carried over.
TEST_F(Recreate, RunsItsStepsInOrderAndKeepsTheContainersVolumes) {
  engine_.with_world(testing::two_sandbox_world(true));
  ASSERT_TRUE(recreate_sandbox("box", {{"/src", "/work"}}, 20007));
  const auto calls = engine_calls();
  ASSERT_EQ(calls.size(), 11u);
  const std::string image = calls[2][2];
  const std::string backup = calls[3][2];
  EXPECT_THAT(image, StartsWith("dorvex-halvik-heal:box-"));
  EXPECT_EQ(backup, "box-preheal-" + image.substr(std::string("dorvex-halvik-heal:box-").size()));
  EXPECT_EQ(calls[0], (Args{"inspect", "--format", "{{.State.Status}}", "box"}));
  EXPECT_EQ(calls[1], (Args{"inspect", "box"}));
  EXPECT_EQ(calls[2], (Args{"commit", "box", image}));
  EXPECT_EQ(calls[3], (Args{"rename", "box", backup}));
  EXPECT_EQ(calls[4], (Args{"create", "--name", "box", "--hostname", "box", "--label", "us.brenmoor.dorvex=1",
                            "--restart", "unless-stopped", "-p", "127.0.0.1:20007:22/tcp", "-v",
                            "dorvex-halvik-home-first:/home/ubuntu", "-v", "dorvex-halvik-sshkeys-first:/etc/ssh/host_keys",
                            "-v", "/src:/work", image}));
  EXPECT_EQ(calls[5], (Args{"stop", backup}));
  EXPECT_EQ(calls[6], (Args{"start", "box"}));
  EXPECT_EQ(calls[7], (Args{"rm", "-f", backup}));
  EXPECT_EQ(calls[8], (Args{"images", "dorvex-halvik-heal", "--format", "{{.Repository}}:{{.Tag}}"}));
  // Every heal image but the one just made (held until the end): the one in
  // use by "other" is refused by the engine, the unused one goes.
  EXPECT_EQ(calls[9], (Args{"rmi", "dorvex-halvik-heal:box-1"}));
  EXPECT_EQ(calls[10], (Args{"rmi", "dorvex-halvik-heal:other-5"}));
}

TEST_F(Recreate, ARollBackRunsItsStepsAndRestartsOnlyARunningSandbox) {
  for (const bool was_running : {true, false}) {
    testing::FakeEngine engine;
    engine.with_world(testing::two_sandbox_world(was_running));
    engine.on_prefix({"start", "box"}, {kBoom, kPass});
    ASSERT_FALSE(recreate_sandbox("box", {}, 20007));
    std::vector<Args> tail;
    for (auto& a : engine.call_args()) tail.push_back(a);
    tail.erase(tail.begin(), tail.end() - (was_running ? 4 : 3));
    const std::string backup = "box-preheal-" + tail.back()[1].substr(std::string("dorvex-halvik-heal:box-").size());
    // The new container goes by its full ID, never by the name.
    ASSERT_EQ(tail[0].size(), 3u);
    EXPECT_EQ(tail[0][2].size(), 64u);
    std::vector<Args> expected = {{"rm", "-f", tail[0][2]}, {"rename", backup, "box"}};
    if (was_running) expected.push_back({"start", "box"});
    expected.push_back({"rmi", tail.back()[1]});
    EXPECT_EQ(tail, expected);
  }
}

// The name cannot be restored: the error stays the create's, and one line
// on stderr names the backup so the user can find the sandbox.
TEST_F(Recreate, ARollBackThatCannotRestoreTheNameSaysWhereTheSandboxIs) {
  engine_.with_world(testing::two_sandbox_world(true));
  engine_.on_prefix({"create"}, {kBoom});
  engine_.on_prefix({"rename"}, {kPass, kBoom});
  ::testing::internal::CaptureStderr();
  const Status s = recreate_sandbox("box", {}, 20007);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error(), StartsWith("docker create --name box "));
  const json w = engine_.world();
  const auto left = backups(w);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(w["containers"].contains("box"));
  EXPECT_THAT(err, HasSubstr("[recreate] box: could not restore the name; the old container is kept as " + left[0]));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(Recreate, RefusesValuesThatWouldChangeTheMountBeforeAnyEngineCall) {
  engine_.with_world(testing::two_sandbox_world(true));
  for (const SharedFolder& bad : {SharedFolder{"/home/me", "/work:U"}, SharedFolder{"/a,b", "/w"},
                                  SharedFolder{"/home/me", "relative"}}) {
    EXPECT_FALSE(recreate_sandbox("box", {bad}, 20007)) << bad.vm_path;
    EXPECT_FALSE(recreate_keeping_port("box", {bad})) << bad.vm_path;
  }
  EXPECT_FALSE(recreate_sandbox("--all", {}, 20007));
  EXPECT_THAT(calls_starting("commit"), IsEmpty());
  EXPECT_THAT(calls_starting("create"), IsEmpty());
}

TEST_F(Recreate, KeepingThePortUsesTheLiveMappingThenTheConfiguration) {
  json world = testing::two_sandbox_world(true);
  world["containers"]["never"] = testing::sandbox_container(false, 20005, "never");
  world["containers"]["never"]["started"] = false;
  world["containers"]["portless"] = testing::sandbox_container(false, 0, "portless");
  world["containers"]["portless"]["port"] = nullptr;
  engine_.with_world(world);

  ASSERT_TRUE(recreate_keeping_port("box", {{"/src", "/work"}, {"/new", "/new"}}));
  ASSERT_TRUE(recreate_keeping_port("never", {}));
  const json w = engine_.world();
  EXPECT_EQ(w["containers"]["box"]["port"], 20001);
  EXPECT_EQ(w["containers"]["never"]["port"], 20005);
  EXPECT_EQ(w["containers"]["never"]["running"], true);

  EXPECT_EQ(recreate_keeping_port("portless", {}).error(), "Container chưa từng chạy, không có cổng SSH để giữ lại.");
  EXPECT_EQ(engine_.world()["containers"]["portless"], world["containers"]["portless"]);
}

TEST_F(Recreate, AHealMovesTheSandboxToAFreePortWithItsFolders) {
  engine_.with_world(testing::two_sandbox_world(false));
  const auto port = heal_sandbox("box");
  ASSERT_TRUE(port) << port.error();
  EXPECT_GE(*port, 20000);
  EXPECT_LE(*port, 29999);
  const json box = engine_.world()["containers"]["box"];
  EXPECT_EQ(box["port"], *port);
  EXPECT_EQ(box["running"], true);
  EXPECT_THAT(box["mounts"].dump(), HasSubstr("\"source\":\"/src\""));
  EXPECT_THAT(box["mounts"].dump(), HasSubstr("dorvex-halvik-home-first"));
}

// A heal never moves a sandbox onto the port of another: a stopped one's,
// which it takes back when it starts, or one that a block of the program
// names, though nothing listens on either.
TEST_F(Recreate, AHealPassesOverThePortsOfOtherSandboxes) {
  json world = testing::two_sandbox_world(false);
  const std::uint32_t start = ssh_port_start_offset("box");
  world["containers"]["parked"] = testing::sandbox_container(false, ssh_port_candidate(start, 0), "parked");
  engine_.with_world(world);
  ASSERT_TRUE(upsert_host_entry("gone", "127.0.0.1", ssh_port_candidate(start, 1), "ubuntu", "/k"));
  const auto port = heal_sandbox("box");
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(*port, ssh_port_candidate(start, 2));
}

// Without its mounts a heal would bring the sandbox back without the
// user's folders; with mounts that are not plain data it would change them.
TEST_F(Recreate, AHealWhoseMountsCannotBeUsedChangesNothing) {
  json world = testing::two_sandbox_world(false);
  world["containers"]["odd"] = testing::sandbox_container(false, 20009, "odd", {{"/home/me", "/w:U"}});
  engine_.with_world(world);
  engine_.on({"inspect", "box"}, {{.exit = 1, .err = "Error: engine hiccup\n"}});
  EXPECT_EQ(heal_sandbox("box").error(), "docker inspect box failed: Error: engine hiccup");
  EXPECT_THAT(heal_sandbox("odd").error(), HasSubstr("/w:U"));
  EXPECT_EQ(engine_.world(), world);
  EXPECT_THAT(calls_starting("commit"), IsEmpty());
}

TEST_F(Recreate, AContainerThatIsNotTheProgramsIsNotRecreated) {
  json world = testing::two_sandbox_world(true);
  world["containers"]["postgres"] = testing::sandbox_container(true, 5432, "pg");
  world["containers"]["postgres"]["labels"] = json::object();
  engine_.with_world(world);
  EXPECT_THAT(recreate_sandbox("postgres", {}, 20007).error(), HasSubstr("không phải là sandbox"));
  EXPECT_THAT(heal_sandbox("postgres").error(), HasSubstr("không phải là sandbox"));
  EXPECT_EQ(engine_.world(), world);
}

}  // namespace
}  // namespace dorvex

namespace dorvex {
namespace {

// A heal image between its commit and its create is used by no container;
// the clean-up of another recreation must not take it.
TEST_F(Recreate, TheCleanUpPassesOverImagesOfRecreationsUnderWay) {
  engine_.with_world(testing::two_sandbox_world(true));
  {
    const HealImagePin pin("box-1");
    clean_up_heal_images();
    EXPECT_THAT(testing::world_list(engine_.world(), "images"), Contains("dorvex-halvik-heal:box-1"));
  }
  clean_up_heal_images();
  EXPECT_THAT(testing::world_list(engine_.world(), "images"), Not(Contains("dorvex-halvik-heal:box-1")));
  EXPECT_THAT(testing::world_list(engine_.world(), "images"), Contains("dorvex-halvik-heal:other-5"));
}

}  // namespace
}  // namespace dorvex
