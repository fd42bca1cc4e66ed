// What a recreation leaves when it never reaches its end (the program
// killed at any step, a second instance at work, a backup that could not
// be removed), and what the next sync pass makes of it, on the stateful
// fake engine.
#include "docker/backup_recovery.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/container.h"
#include "docker/listing.h"
#include "docker/recreate.h"
#include "docker/recreation_lock.h"
#include "docker/names.h"
#include "docker/sandbox_actions.h"
#include "docker/sandbox_checks.h"
#include "docker/sandbox_rename.h"
#include "docker/sandbox_lock.h"
#include "ssh_config.h"
#include "state.h"
#include "support/engine_fixture.h"
#include "support/sandbox_world.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "sync/sync.h"

namespace dorvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using nlohmann::json;

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(save_app_state(app_, AppState{{entry("box"), entry("other")}})); }
  ~Recovery() override {
    for (const char* n : {"box", "other"}) forget_synced_sandbox(n);
  }
  static VmEntry entry(const std::string& name) {
    VmEntry e;
    e.vm_name = name;
    e.host_alias = name;
    e.key_path = "/k";
    e.last_ip = "127.0.0.1";
    return e;
  }
  std::string ssh_config() const {
    std::ifstream in(home_.path() / ".ssh/config");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::vector<std::string> backups_in(const json& w) {
    std::vector<std::string> out;
    for (const auto& name : testing::world_containers(w)) {
      if (name.find("-preheal-") != std::string::npos) out.push_back(name);
    }
    return out;
  }
  // The containers that mount a volume: never two on one home.
  static std::vector<std::string> mounting(const json& w, const std::string& volume) {
    std::vector<std::string> out;
    for (const auto& [name, c] : w["containers"].items()) {
      if (c["mounts"].dump().find("\"" + volume + "\"") != std::string::npos) out.push_back(name);
    }
    return out;
  }
  // What must hold after any recovery: "box" under its own name on its home
  // (of "first"), no backup in the engine, the listing or the SSH
  // configuration.
  void expect_box_whole(testing::FakeEngine& engine) {
    const json w = engine.world();
    EXPECT_THAT(backups_in(w), IsEmpty());
    EXPECT_THAT(mounting(w, "dorvex-halvik-home-first"), ElementsAre("box"));
    EXPECT_THAT(w["containers"].value("box", json())["mounts"].dump(), HasSubstr("\"/src\""));
    auto listed = list_vms(app_);
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> names;
    for (const auto& e : *listed) names.push_back(e.vm_name);
    EXPECT_THAT(names, ElementsAre("box", "other"));
    EXPECT_THAT(ssh_config(), Not(HasSubstr("preheal")));
    EXPECT_EQ(load_app_state(app_)->vms.size(), 2u);
  }

  testing::TempDir home_{"dorvex-home"};
  testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  testing::ScopedEnv data_env_{"XDG_DATA_HOME", (home_.path() / "data").string()};
  testing::TempDir data_{"dorvex-data"};
  testing::TestApp app_{data_.path()};
  platform::ScopedHost host_{testing::linux_host_with_engines(testing::fake_engine_program().string(), std::nullopt)};
};

const testing::FakeReply kBoom{.exit = 1, .err = "boom\n"};
const testing::FakeReply kPass{.pass = true};

// The program killed after each engine call of a share change: the calls
// after it never reach the engine (every one fails, the roll-back's too),
// and the locks go as a dead process's would. The next pass finds the
// sandbox under its name, its backup gone, nothing synced for the backup.
TEST_F(Recovery, AKillAtAnyStepOfARecreationLeavesTheSandboxUnderItsName) {
  struct Step { int calls_done; const char* after; bool new_container; };
  for (const Step& step : {Step{0, "nothing", false}, Step{1, "the read", false},
                           Step{2, "the image's depth", false}, Step{3, "the commit", false},
                           Step{4, "the network's reads", false}, Step{7, "the network's creation", false},
                           Step{8, "the move aside", false}, Step{9, "the create", true},
                           Step{10, "the backup's stop", true}, Step{11, "the start", true},
                           Step{12, "the backup's removal", true}, Step{13, "the image listing", true}}) {
    SCOPED_TRACE(std::string("killed after ") + step.after);
    testing::FakeEngine engine;
    engine.with_world(testing::two_sandbox_world(true));
    std::vector<testing::FakeReply> replies(static_cast<size_t>(step.calls_done), kPass);
    replies.push_back(kBoom);
    engine.on_prefix({}, replies);
    // The ACLs' read runs beside the steps, so it takes no place among them.
    engine.on_prefix({"exec", "--user", "0"}, {kPass});
    {
      const SandboxLock held = lock_sandbox("box");
      (void)recreate_sandbox("box", {{"/src", "/work"}, {"/new", "/new"}}, 20001);
    }
    const json left = engine.world();

    testing::FakeEngine after;
    after.with_world(left);
    ASSERT_TRUE(sync_once(app_));
    expect_box_whole(after);
    // The new container when the create got through, else the old one.
    EXPECT_EQ(after.world()["containers"].value("box", json())["mounts"].size(), step.new_container ? 4u : 3u);
    for (const char* n : {"box", "other"}) forget_synced_sandbox(n);
  }
}

// A backup whose removal failed, beside its complete sandbox, running on
// the same home; and the blocks that earlier versions wrote for backups.
// The pass removes the backup and those blocks, and never lists, heals or
// syncs it. A block of a stored record of that form stays.
TEST_F(Recovery, ALeftOverBackupIsRemovedAndNeverSynced) {
  json world = testing::two_sandbox_world(true);
  world["containers"]["box-preheal-1765000000"] = testing::sandbox_container(true, 20001, "first", {{"/src", "/work"}});
  world["containers"]["box"]["port"] = 20007;
  testing::FakeEngine engine;
  engine.with_world(world);
  ASSERT_TRUE(upsert_host_entry("box-preheal-1764000000", "127.0.0.1", 20003, "ubuntu", "/k"));
  ASSERT_TRUE(upsert_host_entry("made-preheal-7", "127.0.0.1", 20004, "ubuntu", "/k"));
  ASSERT_TRUE(update_app_state(app_, [](AppState& s) -> Status {
    s.vms.push_back(entry("made-preheal-7"));
    return {};
  }));

  auto sizes = sandbox_sizes();
  EXPECT_EQ(sizes.containers.count("box-preheal-1765000000"), 0u);
  ASSERT_TRUE(sync_once(app_));
  const json w = engine.world();
  EXPECT_THAT(backups_in(w), IsEmpty());
  EXPECT_THAT(mounting(w, "dorvex-halvik-home-first"), ElementsAre("box"));
  EXPECT_EQ(w["containers"].value("box", json()).value("port", 0), 20007);
  const std::string config = ssh_config();
  EXPECT_THAT(config, Not(HasSubstr("box-preheal")));
  EXPECT_THAT(config, HasSubstr("Host made-preheal-7"));
  EXPECT_THAT(config, HasSubstr("Host box"));
  for (const auto& call : engine.call_args()) {
    if (call.size() > 1 && call[0] == "exec") {
      EXPECT_THAT(call, Not(::testing::Contains(HasSubstr("preheal"))));
    }
  }
}

// Sandboxes an earlier version made under names of a backup's form, which
// the state file records: listed, synced under their own names and
// reachable by every command, never renamed away by a pass; a new name of
// that form and an unrecorded one stay refused.
TEST_F(Recovery, ARecordedSandboxOfABackupsFormIsASandbox) {
  const std::string old_name = "old-preheal-1700000000", doomed = "keep-preheal-5";
  json world = testing::two_sandbox_world(true);
  world["containers"][old_name] = testing::sandbox_container(true, 20005, "old");
  world["containers"][doomed] = testing::sandbox_container(false, 20006, "doomed");
  for (const char* v : {"dorvex-halvik-home-old", "dorvex-halvik-sshkeys-old", "dorvex-halvik-home-doomed",
                        "dorvex-halvik-sshkeys-doomed"}) {
    world["volumes"].push_back(v);
  }
  testing::FakeEngine engine;
  engine.with_world(world);
  ASSERT_TRUE(update_app_state(app_, [&](AppState& s) -> Status {
    s.vms.push_back(entry(old_name));
    s.vms.push_back(entry(doomed));
    return {};
  }));

  ASSERT_TRUE(sync_once(app_));
  json w = engine.world();
  EXPECT_EQ(w["containers"].count(old_name), 1u);
  EXPECT_EQ(w["containers"].count("old"), 0u);
  EXPECT_EQ(w["containers"].count(doomed), 1u);
  EXPECT_THAT(ssh_config(), HasSubstr("Host " + old_name + "\n"));
  auto listed = list_vms(app_);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const auto& e : *listed) names.push_back(e.vm_name);
  EXPECT_THAT(names, ElementsAre("box", doomed, old_name, "other"));
  EXPECT_EQ(sandbox_sizes().containers.count(old_name), 1u);

  EXPECT_TRUE(check_sandbox_name(old_name));
  EXPECT_EQ(check_sandbox_name("stray-preheal-5").error(), kInvalidSandboxNameMessage);
  Status refused = rename_vm(app_, old_name, "new-preheal-1800000000");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("Tên sandbox chỉ được chứa"));
  Status renamed = rename_vm(app_, old_name, "old");
  ASSERT_TRUE(renamed) << renamed.error();
  Status removed = remove_vm(app_, doomed);
  ASSERT_TRUE(removed) << removed.error();
  w = engine.world();
  EXPECT_EQ(w["containers"].count("old"), 1u);
  EXPECT_EQ(w["containers"].count(old_name), 0u);
  EXPECT_EQ(w["containers"].count(doomed), 0u);
  const auto state = load_app_state(app_);
  std::vector<std::string> recorded;
  for (const auto& e : state->vms) recorded.push_back(e.vm_name);
  EXPECT_THAT(recorded, ElementsAre("box", "other", "old"));
  EXPECT_THAT(ssh_config(), Not(HasSubstr("preheal")));
}

// Two backups of a sandbox that exists under neither name: the newest has
// the latest files and gets the name back, the older one goes. A backup
// beside another container of the name (other volumes) stays, unlisted.
TEST_F(Recovery, TheNewestBackupGetsTheNameAndABackupOfAnotherContainerStays) {
  json world = testing::two_sandbox_world(true);
  json box = world["containers"]["box"];
  world["containers"].erase("box");
  box["running"] = false;
  world["containers"]["box-preheal-9"] = box;
  box["running"] = true;
  box["port"] = 20009;
  world["containers"]["box-preheal-10"] = box;
  json stranger = world["containers"]["other"];
  world["containers"]["other-preheal-3"] = testing::sandbox_container(false, 20011, "elsewhere");
  testing::FakeEngine engine;
  engine.with_world(world);

  ASSERT_TRUE(sync_once(app_));
  const json w = engine.world();
  EXPECT_THAT(backups_in(w), ElementsAre("other-preheal-3"));
  EXPECT_EQ(w["containers"].value("box", json()).value("port", 0), 20009);
  EXPECT_EQ(w["containers"].value("box", json()).value("running", false), true);
  EXPECT_EQ(w["containers"]["other"], stranger);
  EXPECT_THAT(ssh_config(), Not(HasSubstr("preheal")));
}

// A recreation that another process holds is under way: its backup is left
// to it, whatever this process's pass sees. Once that process is gone (a
// dead holder lets go of the lock), the backup is taken.
TEST_F(Recovery, ABackupWhoseRecreationAnotherProcessHoldsIsLeftToIt) {
  json world = testing::two_sandbox_world(true);
  json box = world["containers"]["box"];
  world["containers"].erase("box");
  world["containers"]["box-preheal-5"] = box;
  testing::FakeEngine engine;
  engine.with_world(world);
  {
    auto held = lock_recreation("box");  // as another process would: a lock file of its own
    ASSERT_TRUE(held) << held.error();
    ASSERT_TRUE(sync_once(app_));
    EXPECT_EQ(engine.world(), world);
    EXPECT_THAT(ssh_config(), Not(HasSubstr("preheal")));
    EXPECT_FALSE(recover_backups({"box-preheal-5"}));
  }
  {
    const SandboxLock held = lock_sandbox("box");  // a command of this process
    EXPECT_FALSE(recover_backups({"box-preheal-5"}));
  }
  ASSERT_TRUE(sync_once(app_));
  expect_box_whole(engine);
}

// A share change in a second process, held at one of its steps: this
// process's passes leave it alone, and once it is killed there (SIGKILL),
// the next pass puts the sandbox back under its name.
TEST_F(Recovery, ASecondProcessKilledDuringAShareChange) {
  struct Held { const char* step; std::vector<std::string> prefix; testing::FakeReply reply; };
  // A held call that passes to the world has changed it already.
  for (const Held& h : {Held{"the create", {"create"}, {.exit = 1, .wait_for = "never"}},
                        Held{"the backup's stop", {"stop"}, {.wait_for = "never", .pass = true}},
                        Held{"the start", {"start", "box"}, {.wait_for = "never", .pass = true}}}) {
    SCOPED_TRACE(std::string("held at ") + h.step);
    testing::FakeEngine engine;
    engine.with_world(testing::two_sandbox_world(true));
    engine.on_prefix(h.prefix, {h.reply});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const SandboxLock held = lock_sandbox("box");
      (void)recreate_keeping_port("box", {{"/src", "/work"}, {"/new", "/new"}});
      ::_exit(0);
    }
    // Until the held call is made.
    bool reached = false;
    for (int i = 0; i < 1000 && !reached; ++i) {
      for (const auto& call : engine.call_args()) {
        reached = reached || (call.size() >= h.prefix.size() && std::equal(h.prefix.begin(), h.prefix.end(), call.begin()));
      }
      if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(reached);
    const json during = engine.world();
    ASSERT_TRUE(sync_once(app_));
    EXPECT_EQ(backups_in(engine.world()), backups_in(during));
    EXPECT_THAT(mounting(engine.world(), "dorvex-halvik-home-first").size(), mounting(during, "dorvex-halvik-home-first").size());
    EXPECT_THAT(ssh_config(), Not(HasSubstr("preheal")));

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    engine.release("never");  // the dead process's engine call ends too
    ASSERT_TRUE(sync_once(app_));
    expect_box_whole(engine);
    for (const char* n : {"box", "other"}) forget_synced_sandbox(n);
  }
}

}  // namespace
}  // namespace dorvex
