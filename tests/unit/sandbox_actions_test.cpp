// The lifecycle actions and remove_vm on the stateful fake engine.
#include "docker/sandbox_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "docker/container.h"
#include "docker/names.h"
#include "docker/recreate.h"
#include "ssh_config.h"
#include "ssh_known_hosts.h"
#include "state.h"
#include "support/engine_fixture.h"
#include "support/home_dir.h"
#include "support/sandbox_world.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Args = std::vector<std::string>;
using nlohmann::json;

class Actions : public testing::EngineTest {
 protected:
  Actions() {
    world_ = testing::two_sandbox_world(true);
    world_["containers"]["postgres"] = testing::sandbox_container(true, 5432, "pg");
    world_["containers"]["postgres"]["labels"] = {{"vendor", "theirs"}};
    world_["volumes"].push_back("dorvex-halvik-home-pg");
    engine_.with_world(world_);
  }
  json container(const std::string& name) { return engine_.world()["containers"].value(name, json()); }
  std::vector<std::string> volumes() { return testing::world_list(engine_.world(), "volumes"); }

  json world_;
  testing::FakeHome home_;
  testing::TempDir data_;
  testing::TestApp app_{data_.path()};
};

TEST_F(Actions, StopStartAndRestartTheContainer) {
  ASSERT_TRUE(sandbox_action("box", "stop"));
  EXPECT_EQ(container("box")["running"], false);
  ASSERT_TRUE(sandbox_action("box", "start"));
  EXPECT_EQ(container("box")["running"], true);
  ASSERT_TRUE(sandbox_action("box", "restart"));
  EXPECT_EQ(container("box")["running"], true);
  EXPECT_EQ(container("box")["image"], "dorvex-halvik:local");  // no recreation
  ASSERT_TRUE(sandbox_action("box", "purge"));
  EXPECT_EQ(engine_calls(), (std::vector<Args>{
                                {"inspect", "--type=container", "box"}, {"stop", "box"},
                                {"inspect", "--type=container", "box"}, {"start", "box"},
                                {"inspect", "--type=container", "box"}, {"restart", "box"}}));
}

TEST_F(Actions, WordsAreMatchedExactlyAndTheEngineComesFirst) {
  for (const char* word : {"pause", "Stop", "stop ", ""}) {
    EXPECT_EQ(sandbox_action("box", word).error(), std::string("Unsupported action: ") + word);
  }
  EXPECT_THAT(engine_calls(), IsEmpty());
  engine_down();
  for (const char* word : {"pause", "purge", "stop"}) {
    const Status s = sandbox_action("box", word);
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error(), Not(HasSubstr("Unsupported"))) << word;
  }
  EXPECT_THAT(engine_calls(), IsEmpty());
}

// A name such as "--all" would reach rm -fv, stop or restart as an option
// and act on every container of the machine.
TEST_F(Actions, ANameIsCheckedBeforeAnyEngineCall) {
  for (const char* name : {"--all", "-a", ".x", "a b"}) {
    for (const char* word : {"stop", "start", "restart", "delete", "purge"}) {
      EXPECT_EQ(sandbox_action(name, word).error(), kInvalidSandboxNameMessage) << name << " " << word;
    }
    EXPECT_EQ(remove_vm(app_, name).error(), kInvalidSandboxNameMessage);
  }
  EXPECT_THAT(engine_.call_args(), IsEmpty());  // not even the probe
}

TEST_F(Actions, AUsersOwnContainerIsNeverTouched) {
  for (const char* word : {"stop", "start", "restart", "delete", "remove"}) {
    EXPECT_THAT(sandbox_action("postgres", word).error(), HasSubstr("\"postgres\" không phải là sandbox")) << word;
  }
  EXPECT_THAT(remove_vm(app_, "postgres").error(), HasSubstr("không phải là sandbox"));
  EXPECT_EQ(engine_.world(), world_);
}

// The name never reaches the engine's container commands: there it could
// resolve to another container by its ID. A removal finds nothing to
// remove, as the engines' forced removal of a missing container does.
TEST_F(Actions, AMissingContainerIsNotFound) {
  for (const char* word : {"start", "stop", "restart"}) {
    EXPECT_EQ(sandbox_action("ghost", word).error(), "Không tìm thấy sandbox \"ghost\".") << word;
  }
  EXPECT_TRUE(sandbox_action("ghost", "delete"));
  EXPECT_EQ(engine_.world(), world_);
}

TEST_F(Actions, StartHealsATakenPort) {
  ASSERT_TRUE(sandbox_action("box", "stop"));
  json w = engine_.world();
  w["taken_ports"] = {20001};
  engine_.with_world(w);
  ASSERT_TRUE(sandbox_action("box", "start"));
  const json box = container("box");
  EXPECT_EQ(box["running"], true);
  EXPECT_NE(box["port"], 20001);
  EXPECT_THAT(box["mounts"].dump(), HasSubstr("/src"));
  EXPECT_THAT(box["mounts"].dump(), HasSubstr("dorvex-halvik-home-first"));  // the home folder stays
}

// Two starts at once of a sandbox whose port was taken: one heals, the
// other waits for it and finds the sandbox running.
TEST_F(Actions, TwoStartsOfOneSandboxNeverInterleave) {
  ASSERT_TRUE(sandbox_action("box", "stop"));
  json w = engine_.world();
  w["taken_ports"] = {20001};
  engine_.with_world(w);
  Status a, b;
  std::thread one([&] { a = sandbox_action("box", "start"); });
  std::thread two([&] { b = sandbox_action("box", "start"); });
  one.join();
  two.join();
  EXPECT_TRUE(a) << a.error();
  EXPECT_TRUE(b) << b.error();
  int commits = 0;
  for (auto& c : engine_calls()) commits += c[0] == "commit";
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(testing::world_containers(engine_.world()), (std::vector<std::string>{"box", "other", "postgres"}));
}

TEST_F(Actions, DeleteTakesTheVolumesTheContainerMounts) {
  ASSERT_TRUE(sandbox_action("box", "delete"));
  EXPECT_TRUE(container("box").is_null());
  EXPECT_THAT(volumes(), Not(Contains("dorvex-halvik-home-first")));
  EXPECT_THAT(volumes(), Not(Contains("dorvex-halvik-sshkeys-first")));
  EXPECT_THAT(volumes(), Contains("dorvex-halvik-home-other"));
  const auto calls = engine_calls();
  EXPECT_THAT(calls, Contains(Args{"rm", "-fv", "box"}));
  // Exact names, and no --force (Podman's would remove the volume's users).
  // The engine refuses those still in use and removes the others.
  EXPECT_EQ(calls.back(), (Args{"volume", "rm", "dorvex-halvik-home-first", "dorvex-halvik-sshkeys-first"}));
  // A volume removal that fails does not fail the action.
  engine_.on_prefix({"volume"}, {{.exit = 1, .err = "in use"}});
  EXPECT_TRUE(sandbox_action("other", "remove"));
}

// The sandbox's file system in the heal image it runs goes with it, also
// under a name it was renamed to after its recreation; the images of other
// sandboxes and the sandbox image stay.
TEST_F(Actions, RemovalTakesTheHealImageTheSandboxRuns) {
  const Status recreated = recreate_sandbox("box", {}, 20007);
  ASSERT_TRUE(recreated) << recreated.error();
  const std::string image = container("box")["image"];
  ASSERT_THAT(image, ::testing::StartsWith("dorvex-halvik-heal:box-"));
  ASSERT_TRUE(run_runtime_checked({"rename", "box", "moved"}));
  ASSERT_TRUE(sandbox_action("moved", "remove"));
  const auto images = testing::world_list(engine_.world(), "images");
  EXPECT_THAT(images, Not(Contains(image)));
  EXPECT_THAT(images, Contains("dorvex-halvik-heal:other-5"));
  EXPECT_THAT(images, Contains("dorvex-halvik:local"));
  // One image removal, after the container's.
  const auto calls = engine_calls();
  EXPECT_EQ(calls.back(), (Args{"rmi", image}));
}

TEST_F(Actions, RemoveVmDropsTheSandboxWhole) {
  ASSERT_TRUE(save_app_state(app_, AppState{{VmEntry{"box", "/k", "box", "127.0.0.1", {}},
                                             VmEntry{"other", "/k", "other", std::nullopt, {}}}}));
  ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", 20001, "ubuntu", "/k"));
  ASSERT_TRUE(upsert_host_entry("other", "127.0.0.1", 20002, "ubuntu", "/k"));

  ASSERT_TRUE(remove_vm(app_, "box"));
  EXPECT_TRUE(container("box").is_null());
  EXPECT_THAT(volumes(), Not(Contains("dorvex-halvik-home-first")));
  const auto state = load_app_state(app_);
  ASSERT_EQ(state->vms.size(), 1u);
  EXPECT_EQ(state->vms[0].vm_name, "other");
  const std::string config = testing::read_file(ssh_config_path());
  EXPECT_THAT(config, Not(HasSubstr("Host box\n")));
  EXPECT_THAT(config, HasSubstr("Host other\n"));

  // No container: nothing to remove, and other records and Host blocks stay.
  ASSERT_TRUE(remove_vm(app_, "other-gone"));
  EXPECT_EQ(load_app_state(app_)->vms.size(), 1u);
  EXPECT_THAT(testing::read_file(ssh_config_path()), HasSubstr("Host other\n"));
  // A container without a record, and no SSH configuration at all.
  std::filesystem::remove(ssh_config_path());
  ASSERT_TRUE(remove_vm(app_, "other"));
  EXPECT_THAT(load_app_state(app_)->vms, IsEmpty());
  ASSERT_TRUE(remove_vm_entry(app_, "nothing"));
}

// A Host block of the user's under the sandbox's name is the user's: the
// removal takes only the program's block, and the sandbox's host keys.
TEST_F(Actions, RemoveVmLeavesTheUsersOwnBlockOfTheName) {
  ASSERT_TRUE(save_app_state(app_, AppState{{VmEntry{"box", "/k", "box", "127.0.0.1", {}}}}));
  ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", 20001, "ubuntu", "/k"));
  ASSERT_TRUE(set_host_keys("box", "ssh-ed25519 AAAABOXK\n"));
  ASSERT_TRUE(set_host_keys("other", "ssh-ed25519 AAAAOTHR\n"));
  const std::string users = "Host box\n  HostName box.example\n  User me\n";
  testing::write_file(ssh_config_path(), testing::read_file(ssh_config_path()) + users);

  ASSERT_TRUE(remove_vm(app_, "box"));
  EXPECT_TRUE(container("box").is_null());
  EXPECT_EQ(testing::read_file(ssh_config_path()), users);
  EXPECT_EQ(testing::read_file(known_hosts_path()), "other.dorvex-halvik ssh-ed25519 AAAAOTHR\n");
}

// A block an earlier version wrote last in the file, to which the user
// added a line: the recorded sandbox's removal takes it, the user's text
// before it stays.
TEST_F(Actions, RemoveVmTakesAnEarlierBlockTheUserAddedTo) {
  ASSERT_TRUE(save_app_state(app_, AppState{{VmEntry{"box", "/k", "box", "127.0.0.1", {}}}}));
  const std::string users = "Host mine\n  User me\n";
  testing::write_file(ssh_config_path(), users + "\nHost box\n    HostName 127.0.0.1\n    Port 20001\n    User ubuntu\n"
                                                 "    IdentityFile /k\n    IdentitiesOnly yes\n"
                                                 "    StrictHostKeyChecking accept-new\n\n"
                                                 "    LocalForward 18080 127.0.0.1:8080\n");
  ASSERT_TRUE(remove_vm(app_, "box"));
  EXPECT_EQ(testing::read_file(ssh_config_path()), users + "\n");
}

TEST_F(Actions, RemoveVmKeepsTheRecordWhenTheContainerStays) {
  ASSERT_TRUE(save_app_state(app_, AppState{{VmEntry{"box", "/k", "box", "127.0.0.1", {}}}}));
  ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", 20001, "ubuntu", "/k"));
  engine_.on({"rm", "-fv", "box"}, {{.exit = 1, .err = "Error: device busy\n"}});
  EXPECT_EQ(remove_vm(app_, "box").error(), "docker rm -fv box failed: Error: device busy");
  EXPECT_EQ(load_app_state(app_)->vms.size(), 1u);
  EXPECT_THAT(testing::read_file(ssh_config_path()), HasSubstr("Host box\n"));
  EXPECT_FALSE(container("box").is_null());
}

}  // namespace
}  // namespace dorvex
