// What an open window costs the engine while nothing happens: the page's
// cycle (a sync pass, then the list, the sizes and a name suggestion) and
// the background loop, counted call by call on the stateful fake engine.

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/engine_query.h"
#include "docker/listing.h"
#include "docker/recent_answers.h"
#include "docker/sandbox_lock.h"
#include "ssh_known_hosts.h"
#include "state.h"
#include "support/engine_calls.h"
#include "support/engine_fixture.h"
#include "support/sandbox_world.h"
#include "support/test_app.h"
#include "sync/loop.h"
#include "sync/sync.h"

namespace dorvex {
namespace {

using nlohmann::json;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

const Args kSizesCall = {"ps", "-a", "--filter", "label=us.brenmoor.dorvex=1", "--size", "--format",
                         "{{.Names}}|{{.Size}}"};
const Args kAllContainersCall = {"ps", "-a", "--no-trunc", "--format", "{{.ID}}|{{.Names}}"};
const Args kCandidatesCall = {"inspect", "--type=container", "dorvex-halvik-31", "dorvex-halvik-32", "dorvex-halvik-33",
                              "dorvex-halvik-34"};

json world_of(int sandboxes, bool running = true) {
  json containers = json::object();
  for (int i = 1; i <= sandboxes; ++i) {
    const std::string name = i == 1 ? "dorvex-halvik" : "dorvex-halvik-" + std::to_string(i);
    containers[name] = testing::sandbox_container(running, 20000 + i, name, {{"/src/" + name, "/work"}});
  }
  return {{"containers", containers}, {"images", {"dorvex-halvik:local"}}, {"taken_ports", json::array()}};
}

class IdleCycle : public testing::EngineTest {
 protected:
  IdleCycle() { ::setenv("HOME", home_.path().string().c_str(), 1); }
  ~IdleCycle() override {
    set_recent_answer_window(kRecentAnswerWindow);
    set_sizes_max_age(kSizesMaxAge);
    set_other_pass_window(kOtherPassWindow);
  }

  // What the page does every 30 s.
  void page_cycle() {
    ASSERT_TRUE(sync_once(app_));
    auto vms = list_vms(app_);
    ASSERT_TRUE(vms) << vms.error();
    listed_ = *vms;
    sizes_ = sandbox_sizes();
    auto name = suggest_vm_name(std::nullopt);
    ASSERT_TRUE(name) << name.error();
    suggested_ = *name;
  }

  // Calls by verb (the probe's "version" included, the once-per-process
  // detection's "--version" not), and of a few exact ones.
  std::map<std::string, int> verbs() const {
    std::map<std::string, int> out;
    for (const auto& a : engine_.call_args()) {
      if (a != Args{"--version"}) ++out[a.empty() ? "" : a[0]];
    }
    return out;
  }
  int count(const Args& args) const {
    int n = 0;
    for (const auto& a : engine_.call_args()) n += a == args;
    return n;
  }
  void clear_log() { std::filesystem::remove(engine_.dir() / "calls.jsonl"); }

  testing::TempDir home_;
  testing::TempDir data_;
  testing::TestApp app_{data_.path()};
  std::vector<VmEntry> listed_;
  SandboxSizes sizes_;
  std::string suggested_;
};

// At 30 sandboxes the cycle costs one probe, the pass's listing, one
// inspect of all, one inspect of the first names no sandbox has (for the
// suggestion) and, the first time, the two size queries; the next cycle
// walks no sizes and, the engine having answered, asks no probe. The
// suggestion's inspect fails (no container has its names) without
// counting as the engine's failure.
TEST_F(IdleCycle, OneCycleRunsEachQueryOnce) {
  engine_.with_world(world_of(30));
  // Made by this version: their host keys are filed.
  for (int i = 1; i <= 30; ++i) {
    const std::string name = i == 1 ? "dorvex-halvik" : "dorvex-halvik-" + std::to_string(i);
    ASSERT_TRUE(set_host_keys(name, "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGlkbGU=\n"));
  }
  page_cycle();
  ASSERT_EQ(listed_.size(), 30u);
  EXPECT_EQ(listed_[0].mounts, (std::vector<SharedFolder>{{"/src/dorvex-halvik", "/work"}}));
  EXPECT_EQ(listed_[29].vm_name, "dorvex-halvik-9");
  EXPECT_EQ(listed_[29].mounts, (std::vector<SharedFolder>{{"/src/dorvex-halvik-9", "/work"}}));
  EXPECT_EQ(suggested_, "dorvex-halvik-31");
  EXPECT_EQ(sizes_.containers.size(), 30u);
  EXPECT_EQ(verbs(), (std::map<std::string, int>{{"version", 1}, {"ps", 2}, {"inspect", 2}, {"image", 1}}));
  EXPECT_EQ(count(testing::kListingCall), 1);
  EXPECT_EQ(count(kCandidatesCall), 1);
  EXPECT_EQ(count(kSizesCall), 1);
  EXPECT_TRUE(engine_answered_last());

  // 30 s later (the answers kept for a moment have gone by then, but the
  // engine's last command answered: no probe).
  forget_recent_answers();
  note_engine_answered();
  clear_log();
  const auto first_sizes = sizes_.containers;
  page_cycle();
  EXPECT_EQ(verbs(), (std::map<std::string, int>{{"ps", 1}, {"inspect", 2}}));
  EXPECT_EQ(sizes_.containers, first_sizes);
  EXPECT_EQ(suggested_, "dorvex-halvik-31");
  EXPECT_TRUE(engine_answered_last());
}

// The suggestion after the list: the first names that no sandbox of the
// listing has are asked about in one inspect, since the user's own
// containers (or one that only starts another's ID) may have them; when
// all of those are taken, one listing of every container answers.
TEST_F(IdleCycle, TheSuggestionAsksOnlyTheNamesNoSandboxHas) {
  struct Case {
    std::vector<std::string> others;  // the user's containers
    std::string expected;
    bool all_listed;
  };
  for (const Case& c : {
           Case{{}, "dorvex-halvik-4", false},
           Case{{"dorvex-halvik-4", "dorvex-halvik-6"}, "dorvex-halvik-5", false},
           Case{{"dorvex-halvik-4", "dorvex-halvik-5", "dorvex-halvik-6", "dorvex-halvik-7"}, "dorvex-halvik-8", true},
       }) {
    testing::FakeEngine engine;
    json world = world_of(3);
    for (const auto& name : c.others) world["containers"][name] = {{"running", true}, {"labels", json::object()}};
    engine.with_world(world);
    forget_recent_answers();
    ASSERT_TRUE(list_vms(app_));
    auto name = suggest_vm_name(std::nullopt);
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, c.expected);
    int inspects = 0, listings = 0;
    for (const auto& a : engine.call_args()) {
      inspects += a == Args{"inspect", "--type=container", "dorvex-halvik-4", "dorvex-halvik-5", "dorvex-halvik-6",
                            "dorvex-halvik-7"};
      listings += a == kAllContainersCall;
    }
    EXPECT_EQ(inspects, 1) << c.expected;
    EXPECT_EQ(listings, c.all_listed ? 1 : 0) << c.expected;
  }
}

// The list's one inspect names every container; a container the engine no
// longer finds (removed between the listing and the inspect) has no shared
// folders, the others keep theirs, in both engines' answers (Docker writes
// the name with a leading "/").
TEST_F(IdleCycle, TheListReadsAllMountsInOneInspectAndAGoneContainerHasNone) {
  for (const char* flavour : {"podman", "docker"}) {
    testing::FakeEngine engine;
    json world = world_of(3);
    world["flavour"] = flavour;
    engine.with_world(world);
    // "dorvex-halvik-2" is gone when the inspect comes.
    engine.on(testing::kListingCall,
              {{.out = "dorvex-halvik|running|\ndorvex-halvik-2|running|\ndorvex-halvik-3|exited|\n"}});
    json gone = engine.world();
    gone["containers"].erase("dorvex-halvik-2");
    engine.with_world(gone);
    auto vms = list_vms(app_);
    ASSERT_TRUE(vms) << vms.error();
    ASSERT_EQ(vms->size(), 3u) << flavour;
    EXPECT_EQ((*vms)[0].mounts, (std::vector<SharedFolder>{{"/src/dorvex-halvik", "/work"}})) << flavour;
    EXPECT_TRUE((*vms)[1].mounts.empty()) << flavour;
    EXPECT_EQ((*vms)[2].mounts, (std::vector<SharedFolder>{{"/src/dorvex-halvik-3", "/work"}})) << flavour;
    int inspects = 0;
    for (const auto& a : engine.call_args()) {
      if (a[0] != "inspect") continue;
      ++inspects;
      EXPECT_EQ(a, (Args{"inspect", "dorvex-halvik", "dorvex-halvik-2", "dorvex-halvik-3"}));
    }
    EXPECT_EQ(inspects, 1) << flavour;
  }
}

// An inspect that cannot be read leaves every entry without its folders,
// as one failed inspect did for its own entry; an inspect that cannot run
// at all does the same for the list (the listing itself ran).
TEST_F(IdleCycle, AnInspectWithoutJsonEmptiesTheMountsOnly) {
  engine_.with_world(world_of(2));
  engine_.on_prefix({"inspect"}, {{.exit = 125, .out = "garbage", .err = "Error: boom\n"}});
  auto vms = list_vms(app_);
  ASSERT_TRUE(vms) << vms.error();
  ASSERT_EQ(vms->size(), 2u);
  EXPECT_TRUE((*vms)[0].mounts.empty());
  EXPECT_TRUE((*vms)[1].mounts.empty());
  EXPECT_EQ((*vms)[0].last_ip, "127.0.0.1");
}

// The sizes are walked again when the containers changed (one added, one
// renamed), when the last walk is older than the limit, and after a walk
// whose listing failed; otherwise the last walk stands.
TEST_F(IdleCycle, SizesAreWalkedOnlyWhenTheContainersChangedOrTheWalkIsOld) {
  engine_.with_world(world_of(2));
  set_recent_answer_window(0ms);
  auto walks = [&] { return count(kSizesCall); };
  (void)sandbox_sizes();
  (void)sandbox_sizes();
  EXPECT_EQ(walks(), 1);

  json w = engine_.world();
  w["containers"]["added"] = testing::sandbox_container(false, 20100, "added");
  std::ofstream(engine_.dir() / "world.json", std::ios::trunc) << w.dump();
  EXPECT_EQ(sandbox_sizes().containers.count("added"), 1u);
  EXPECT_EQ(walks(), 2);

  w["containers"]["renamed"] = w["containers"]["added"];
  w["containers"].erase("added");
  std::ofstream(engine_.dir() / "world.json", std::ios::trunc) << w.dump();
  EXPECT_EQ(sandbox_sizes().containers.count("renamed"), 1u);
  EXPECT_EQ(walks(), 3);
  (void)sandbox_sizes();
  EXPECT_EQ(walks(), 3);

  set_sizes_max_age(0ms);
  (void)sandbox_sizes();
  EXPECT_EQ(walks(), 4);
  set_sizes_max_age(kSizesMaxAge);

  // Podman's state column is a status text that ages with the container:
  // only a change of state counts.
  w["containers"]["renamed"]["running"] = true;
  w["containers"]["renamed"]["status_text"] = "Up 2 minutes ago";
  std::ofstream(engine_.dir() / "world.json", std::ios::trunc) << w.dump();
  (void)sandbox_sizes();
  EXPECT_EQ(walks(), 5);
  w["containers"]["renamed"]["status_text"] = "Up 3 minutes ago";
  std::ofstream(engine_.dir() / "world.json", std::ios::trunc) << w.dump();
  (void)sandbox_sizes();
  EXPECT_EQ(walks(), 5);
  w["containers"]["renamed"]["running"] = false;
  w["containers"]["renamed"]["status_text"] = "Exited (0) 1 second ago";
  std::ofstream(engine_.dir() / "world.json", std::ios::trunc) << w.dump();
  (void)sandbox_sizes();
  EXPECT_EQ(walks(), 6);

  // A walk whose size listing failed is not kept.
  testing::FakeEngine failing;
  failing.with_world(world_of(2));
  failing.on(kSizesCall, {{.exit = 1}, {.pass = true}});
  EXPECT_TRUE(sandbox_sizes().containers.empty());
  EXPECT_EQ(sandbox_sizes().containers.size(), 2u);
  int failing_walks = 0;
  for (const auto& a : failing.call_args()) failing_walks += a == kSizesCall;
  EXPECT_EQ(failing_walks, 2);
}

// The suggestion reads one listing of every container and asks nothing
// else: a name is taken by a container of exactly that name, and the
// beginning of another container's ID is free.
TEST_F(IdleCycle, TheSuggestionReadsOneListing) {
  struct Case { std::optional<std::string> base; std::string listing; std::string expected; int inspects; };
  const std::string id = "abc123" + std::string(58, '0');
  for (const Case& c : {
           Case{std::nullopt, "", "dorvex-halvik", 0},
           Case{std::string("   "), "1|dorvex-halvik\n", "dorvex-halvik-2", 0},
           Case{std::string("dev-3"), "1|dev\n2|dev-2\n3|other,dev-4\n", "dev-3", 0},
           Case{std::string("dev"), "1|dev\n2|x,dev-2\n", "dev-3", 0},
           Case{std::string("my box"), "", "dorvex-halvik", 0},
           // "abc" begins the ID, which makes no name of it.
           Case{std::string("abc"), id + "|box\n", "abc", 0},
       }) {
    testing::FakeEngine scenario;
    scenario.on(version_query(), {{.out = "1\n"}});
    scenario.otherwise({.exit = 1});
    scenario.on(kAllContainersCall, {{.out = c.listing}});
    scenario.on({"inspect", "--type=container", "abc"}, {{.exit = 0}});
    auto r = suggest_vm_name(c.base);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.expected) << c.base.value_or("<none>");
    int inspects = 0;
    for (const auto& a : scenario.call_args()) inspects += a[0] == "inspect";
    EXPECT_EQ(inspects, c.inspects) << c.base.value_or("<none>");
  }
}

// An answering engine's probe and the listing are reused for a moment;
// an engine that does not answer is probed on every call, and a command
// that took a sandbox's lock since makes the next listing fresh.
TEST_F(IdleCycle, AnswersAreReusedForAMomentOnly) {
  engine_.with_world(world_of(1));
  ASSERT_TRUE(list_vms(app_));
  ASSERT_TRUE(list_vms(app_));
  EXPECT_EQ(count(version_query()), 1);
  EXPECT_EQ(count(testing::kListingCall), 1);

  { auto held = lock_sandbox("dorvex-halvik"); }
  ASSERT_TRUE(list_vms(app_));
  EXPECT_EQ(count(testing::kListingCall), 2);

  // The listing is asked again after the moment; the probe is not, the
  // engine having answered every command since.
  set_recent_answer_window(50ms);
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(list_vms(app_));
  EXPECT_EQ(count(version_query()), 1);
  EXPECT_EQ(count(testing::kListingCall), 3);
  set_recent_answer_window(kRecentAnswerWindow);

  testing::FakeEngine down;
  down.on(version_query(), {{.exit = 1}});
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(list_vms(app_)->empty());
  int probes = 0;
  for (const auto& a : down.call_args()) probes += a == version_query();
  EXPECT_EQ(probes, 6);  // three attempts per call
}

// A command of the engine that answered stands for the probe however long
// ago, until one fails: the call after that probes, and every answer is the
// one an engine that is down gives.
TEST_F(IdleCycle, AnAnswerStandsForTheProbeUntilAQueryFails) {
  engine_.with_world(world_of(1));
  set_recent_answer_window(0ms);  // nothing kept: every call asks the engine
  page_cycle();
  page_cycle();
  EXPECT_EQ(count(version_query()), 1);

  testing::FakeEngine down;
  down.on(version_query(), {{.exit = 1}});
  down.otherwise({.exit = 125, .err = "Cannot connect to the engine"});
  int probes = 0;
  const auto queries = [&](const Args& args) {
    int n = 0;
    for (const auto& a : down.call_args()) n += a == args;
    return n;
  };
  // Each time the engine answered its last command, then stopped.
  note_engine_answered();
  EXPECT_TRUE(list_vms(app_)->empty());
  EXPECT_EQ(queries(version_query()), probes);  // the failed listing said it
  EXPECT_TRUE(list_vms(app_)->empty());
  EXPECT_EQ(queries(version_query()), probes += 3);
  note_engine_answered();
  EXPECT_THAT(*suggest_vm_name(std::string("-4")), ::testing::MatchesRegex("dorvex-halvik-[0-9]+"));
  EXPECT_EQ(queries(version_query()), probes += 3);
  note_engine_answered();
  const SandboxSizes sizes = sandbox_sizes();
  EXPECT_EQ(sizes.image_size, std::nullopt);
  EXPECT_TRUE(sizes.containers.empty());
  EXPECT_EQ(queries(version_query()), probes += 3);
  EXPECT_EQ(queries(kSizesCall), 0);
  note_engine_answered();
  ASSERT_TRUE(sync_once(app_));
  EXPECT_EQ(queries(version_query()), probes);
}

// The sizes follow the program's containers only: the engine's other
// containers come and go without a walk, and a command that took a
// sandbox's lock (it may have changed one) makes the next one walk.
TEST_F(IdleCycle, SizesAreNotWalkedForTheEnginesOtherContainers) {
  engine_.with_world(world_of(2));
  set_recent_answer_window(0ms);
  auto walks = [&] { return count(kSizesCall); };
  (void)sandbox_sizes();
  json w = engine_.world();
  w["containers"]["theirs"] = testing::sandbox_container(true, 5432, "theirs");
  w["containers"]["theirs"]["labels"] = json::object();
  std::ofstream(engine_.dir() / "world.json", std::ios::trunc) << w.dump();
  (void)sandbox_sizes();
  w["containers"].erase("theirs");
  std::ofstream(engine_.dir() / "world.json", std::ios::trunc) << w.dump();
  EXPECT_EQ(sandbox_sizes().containers.size(), 2u);
  EXPECT_EQ(walks(), 1);

  { auto held = lock_sandbox("dorvex-halvik"); }
  (void)sandbox_sizes();
  EXPECT_EQ(walks(), 2);
}

// The sync pass lists afresh whatever was kept, and reads its stopped
// sandboxes in one inspect; one gone by then is left alone, without a line.
TEST_F(IdleCycle, ThePassListsAfreshAndInspectsItsStoppedSandboxesOnce) {
  engine_.with_world(world_of(3, false));
  ASSERT_TRUE(list_vms(app_));
  json w = engine_.world();
  w["containers"].erase("dorvex-halvik-3");
  std::ofstream(engine_.dir() / "world.json", std::ios::trunc) << w.dump();
  ASSERT_TRUE(sync_once(app_));
  EXPECT_EQ(count(testing::kListingCall), 2);
  auto inspects = [&] {
    std::vector<Args> out;
    for (const auto& a : engine_.call_args()) {
      if (a[0] == "inspect") out.push_back(a);
    }
    return out;
  };
  ASSERT_EQ(inspects().size(), 2u);  // the list's, then the pass's
  EXPECT_EQ(inspects()[1], (Args{"inspect", "dorvex-halvik", "dorvex-halvik-2"}));

  // "x" is gone by the time of the inspect.
  engine_.on(testing::kListingCall, {{.out = "dorvex-halvik|exited|\nx|exited|\n"}});
  ASSERT_TRUE(sync_once(app_));
  ASSERT_EQ(inspects().size(), 3u);
  EXPECT_EQ(inspects()[2], (Args{"inspect", "dorvex-halvik", "x"}));
  EXPECT_EQ(verbs().count("commit"), 0u);
}

// The background loop runs no pass while another caller's passes come
// (the page's, every 30 s); without them it runs its own.
TEST_F(IdleCycle, TheLoopLeavesThePassToThePageWhileThePageSyncs) {
  engine_.with_world(world_of(1));
  set_recent_answer_window(0ms);
  auto app = std::shared_ptr<AppHandle>(&app_, [](AppHandle*) {});
  const SyncPass loop = background_sync_pass();
  auto passes = [&] { return count(testing::kListingCall); };

  loop(app);  // no other pass yet
  EXPECT_EQ(passes(), 1);
  loop(app);  // only its own pass since
  EXPECT_EQ(passes(), 2);

  ASSERT_TRUE(sync_once(app_));  // the page's
  EXPECT_EQ(passes(), 3);
  loop(app);
  EXPECT_EQ(passes(), 3);

  set_other_pass_window(0ms);
  ASSERT_TRUE(sync_once(app_));
  loop(app);
  EXPECT_EQ(passes(), 5);
}

}  // namespace
}  // namespace dorvex
