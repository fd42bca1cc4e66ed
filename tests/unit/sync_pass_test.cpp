/*
 * Runs the sync pass against a scripted engine and checks what it leaves behind: Host blocks in
 * the ssh config, addresses in the state file, events, and settings written into sandboxes. A
 * typical test scripts the engine's listing, stores records, calls sync_once and then reads those
 * places back. HOME and the data folder point to temporary folders, while the token variable and
 * the memory of synced sandboxes belong to the whole process and are cleared after each test.
 * Later tests hold a pass midway or drive it by a manual clock to check its ordering.
 */
#include "sync/sync.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/sandbox_lock.h"
#include "main/sync_loop.h"
#include "mcp/settings.h"
#include "mcp/token.h"
#include "ssh_config.h"
#include "state.h"
#include "support/engine_calls.h"
#include "support/engine_fixture.h"
#include "support/fake_clock.h"
#include "support/port_listener.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

using Args = std::vector<std::string>;
using testing::is_settings_write_call;
using testing::kListingCall;
using testing::settings_read_call;
using testing::settings_write_call;
using ::testing::HasSubstr;

// An application handle that can run a step when the pass looks up the
// data folder for the n-th time (1: its load, 2: its load once it holds the
// sandboxes, 3: its final save).
class HookedApp : public testing::TestApp {
 public:
  using TestApp::TestApp;
  // Assign this before another thread can start a pass, since nothing guards the assignment. While
  // it is empty, lookups go straight through.
  std::function<void(int)> on_data_dir;
  Result<std::filesystem::path> app_data_dir() const override {
    const int n = ++calls_;
    // The hook runs before the path is returned, so the caller stays held until it ends. A test
    // can thus swap the state file, or block, at a known point of the pass.
    if (on_data_dir) on_data_dir(n);
    return TestApp::app_data_dir();
  }

 private:
  // Mutable because the lookup is const, and atomic because passes may look the folder up from
  // different threads.
  mutable std::atomic<int> calls_{0};
};

class SyncPass : public testing::EngineTest {
 protected:
  // HOME must be redirected before any pass runs, or the pass would write to the real user's ssh
  // config. The token is set because settings are left untouched without one.
  SyncPass() {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv(kMcpTokenVariable, "test-token", 1);
    engine_answers();
  }
  ~SyncPass() override {
    ::unsetenv(kMcpTokenVariable);
    // The synced marks are kept by sandbox name outside the fixture, so a mark left here would
    // make a later test's pass skip the settings of its own "box".
    for (const char* n : {"box", "other", "new-box"}) forget_synced_sandbox(n);
  }
  // One line per sandbox, as name, status and published ports separated by bars. Calling it again
  // in a test changes what the following passes see.
  void listing(const std::string& ps) { engine_.on(kListingCall, {{.out = ps}}); }
  // A failed assertion here returns from this helper alone; the test body goes on.
  void stored(std::vector<VmEntry> vms) { ASSERT_TRUE(save_app_state(app_, AppState{std::move(vms)})); }
  AppState state() { return *load_app_state(app_); }
  // Gives an empty string when the file does not exist, so a missing Host block shows up as a
  // failed match.
  std::string ssh_config() {
    std::ifstream in(home_.path() / ".ssh/config");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Compares the whole argument list, and counts from the start of the test, not from the latest
  // pass.
  int count_calls(const Args& args) const {
    int n = 0;
    for (const auto& a : engine_calls()) n += a == args;
    return n;
  }
  // Calls of one engine verb, whatever their other arguments.
  int count_verb(const std::string& verb) const {
    int n = 0;
    // The emptiness check has to come first, as a call without arguments has no a[0].
    for (const auto& a : engine_calls()) n += !a.empty() && a[0] == verb;
    return n;
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& [e, p] : app_.event_texts()) out.push_back(e);
    return out;
  }

  testing::TempDir home_;
  testing::TempDir data_;
  // Must stay declared after data_, whose path it takes while being constructed.
  HookedApp app_{data_.path()};
};

TEST_F(SyncPass, WithTheEngineDownChangesNothingAndSendsNothing) {
  engine_down();
  // The record has an address, so the test would notice if an unreachable engine were mistaken for
  // a stopped sandbox, which loses its last_ip.
  stored({{"box", "/k", "box", "127.0.0.1", {}}});
  const auto before = state();
  auto r = sync_once(app_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, SyncResult{});
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".ssh/config"));
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(SyncPass, ASandboxThatCameUpIsReportedOnceAndGetsItsSettings) {
  listing("box|running|127.0.0.1:20001->22/tcp\n");
  // An empty reply counts as having no settings yet, not as a failure: one write follows.
  engine_.on(settings_read_call("box"), {{.out = ""}});
  // The alias differs from the name, to show which of them reaches the Host block and the event.
  // The missing address is what makes this pass report a change.
  stored({{"box", "/keys/k", "box-alias", std::nullopt, {}}});

  auto r = sync_once(app_);
  ASSERT_TRUE(r) << r.error();
  const IpChange change{"box", "box-alias", std::nullopt, "127.0.0.1"};
  EXPECT_EQ(*r, (SyncResult{1, {change}}));
  EXPECT_EQ(state().vms[0].last_ip, "127.0.0.1");
  EXPECT_THAT(ssh_config(), HasSubstr("Host box-alias\n"));
  EXPECT_THAT(ssh_config(), HasSubstr("20001"));
  const auto events = app_.event_texts();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "vm-ip-changed");
  EXPECT_EQ(events[0].second, R"({"vm_name":"box","host_alias":"box-alias","old_ip":null,"new_ip":"127.0.0.1"})");
  EXPECT_EQ(events[1], (std::pair<std::string, std::string>{"vm-mcp-synced", "\"box\""}));
  int writes = 0;
  for (const auto& a : engine_calls()) writes += is_settings_write_call(a, "box");
  EXPECT_EQ(writes, 1);
  // A change has the same JSON form in the result as in its event, so the event's text can be
  // reused here.
  EXPECT_EQ(to_json(*r).dump(), R"({"updated":1,"changes":[)" + events[0].second + "]}");

  // The next pass only writes the Host block again.
  std::filesystem::remove(home_.path() / ".ssh/config");
  // The stored address now equals the listed one and the settings are marked as synced, so events
  // stay at two and settings reads at one. The config was deleted first, so finding the block
  // proves that it was written again.
  r = sync_once(app_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, SyncResult{});
  EXPECT_EQ(app_.events().size(), 2u);
  EXPECT_EQ(count_calls(settings_read_call("box")), 1);
  EXPECT_THAT(ssh_config(), HasSubstr("Host box-alias\n"));
}

TEST_F(SyncPass, AStoppedSandboxLosesItsAddressAndIsSyncedAgainWhenItComesBack) {
  listing("box|running|127.0.0.1:20001->22/tcp\n");
  engine_.on(settings_read_call("box"), {{.out = "{}"}});
  // The address is already recorded, so the first pass syncs the settings without counting a
  // change.
  stored({{"box", "/k", "box", "127.0.0.1", {}}});
  ASSERT_TRUE(sync_once(app_));
  EXPECT_TRUE(is_mcp_synced("box"));

  listing("box|exited|\n");
  // The empty Error means that the sandbox simply stopped. With a port conflict there, the pass
  // would start a recreation and the commit count below would not be zero.
  engine_.on({"inspect", "box"}, {{.out = R"([{"State": {"Status": "exited", "Error": ""}}])"}});
  auto r = sync_once(app_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, SyncResult{});
  EXPECT_EQ(state().vms[0].last_ip, std::nullopt);
  EXPECT_FALSE(is_mcp_synced("box"));
  EXPECT_EQ(count_verb("commit"), 0);

  listing("box|running|127.0.0.1:20001->22/tcp\n");
  r = sync_once(app_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->updated, 1u);
  EXPECT_EQ(count_calls(settings_read_call("box")), 2);
}

TEST_F(SyncPass, ARunningSandboxWithoutARecordIsReportedOnEveryPassAndNotStored) {
  listing("box|running|127.0.0.1:20001->22/tcp\nbare|running|\n");
  engine_.on_prefix({"exec"}, {{.out = "{}"}});
  stored({});
  for (int pass = 0; pass < 2; ++pass) {
    auto r = sync_once(app_);
    // With no record there is no stored address to compare with, so the second pass finds the same
    // change as the first. The sandbox's name stands in for the alias.
    ASSERT_TRUE(r) << r.error();
    // "bare" publishes no SSH port: no Host block, no change, but its settings.
    EXPECT_EQ(*r, (SyncResult{1, {{"box", "box", std::nullopt, "127.0.0.1"}}}));
  }
  EXPECT_TRUE(state().vms.empty());
  // Without a record there is no key path either; the block falls back to this key in the home
  // folder.
  EXPECT_THAT(ssh_config(), HasSubstr(home_.path().string() + "/dorvex_halvik"));
  EXPECT_TRUE(is_mcp_synced("bare"));
  // The fixture's destructor does not clear this name.
  forget_synced_sandbox("bare");
}

// After an update: a recorded sandbox's block as an earlier version wrote
// it (last in the file), with a line the user added after it, goes stale no
// more: the first pass writes it in the current form on the sandbox's port,
// the user's line in it, the user's text kept.
TEST_F(SyncPass, AnEarlierBlockTheUserAddedToIsWrittenAnewWithTheUsersLine) {
  listing("box|running|127.0.0.1:20007->22/tcp\n");
  engine_.on_prefix({"exec"}, {{.out = "{}"}});
  // The recorded address matches the listing, so the port alone is out of date: 20001 in the file,
  // 20007 in the engine. The block has to be rewritten although no address changed.
  stored({{"box", "/keys/k", "box", "127.0.0.1", {}}});
  const std::string users = "Host mine\n  User me\n";
  const std::string added = "    LocalForward 18080 127.0.0.1:8080\n";
  std::filesystem::create_directories(home_.path() / ".ssh");
  std::ofstream(home_.path() / ".ssh/config")
      << users + "\nHost box\n    HostName 127.0.0.1\n    Port 20001\n    User ubuntu\n    IdentityFile /keys/k\n"
                 "    IdentitiesOnly yes\n    StrictHostKeyChecking accept-new\n\n" + added;
  ASSERT_TRUE(sync_once(app_));
  const std::string text = ssh_config();
  // Searching backwards from position 0 can match at the start alone, so this checks that the
  // block now comes first in the file.
  EXPECT_EQ(text.rfind("Host box\n    # Dorvex Halvik Sandbox: this block is the program's\n    HostName 127.0.0.1\n"
                       "    Port 20007\n",
                       0),
            0u)
      << text;
  EXPECT_THAT(text, HasSubstr("    SetEnv LANG=C.UTF-8 LC_ALL=C.UTF-8\n" + added + "Host *\n")) << text;
  // The user's text is 20 characters long and is followed by one more newline, so the last 21
  // characters are compared.
  EXPECT_EQ(text.substr(text.size() - users.size() - 1), users + "\n") << text;
  EXPECT_EQ(text.find("Port 20001"), std::string::npos) << text;
}

TEST_F(SyncPass, TheFinalSaveKeepsWhatAnotherCommandChangedMeanwhile) {
  listing("box|running|127.0.0.1:20001->22/tcp\n");
  engine_.on(settings_read_call("box"), {{.out = "{}"}});
  stored({{"box", "/k", "box", std::nullopt, {}}, {"other", "/k", "other", "127.0.0.1", {}}});
  // While the pass runs, a rename of "other" and a new sandbox end.
  app_.on_data_dir = [&](int n) {
    // Other lookups go through unchanged, so the pass has worked from the old records by the time
    // the file is replaced.
    if (n != 3) return;
    ASSERT_TRUE(write_state_file(data_.path() / "state.json",
                                 AppState{{{"box", "/k", "box", std::nullopt, {{"/w", "/srv"}}},
                                           {"renamed", "/k", "renamed", "127.0.0.1", {}},
                                           {"new-box", "/k", "new-box", std::nullopt, {}}}}));
  };
  ASSERT_TRUE(sync_once(app_));
  const auto s = state();
  ASSERT_EQ(s.vms.size(), 3u);
  // The address comes from the pass and the mount from the replaced file: the save merges into
  // what is on disk. Writing back the records loaded earlier would drop the mount, undo the rename
  // and lose "new-box".
  EXPECT_EQ(s.vms[0], (VmEntry{"box", "/k", "box", "127.0.0.1", {{"/w", "/srv"}}}));
  EXPECT_EQ(s.vms[1].vm_name, "renamed");
  EXPECT_EQ(s.vms[2].vm_name, "new-box");
}

TEST_F(SyncPass, AHostBlockThatCannotBeWrittenEndsThePassBeforeAnySaveOrEvent) {
  listing("box|running|127.0.0.1:20001->22/tcp\n");
  stored({{"box", "/k", "box", std::nullopt, {}}});
  std::filesystem::create_directories(home_.path() / ".ssh/config");  // a folder: no file can go there
  auto r = sync_once(app_);
  EXPECT_FALSE(r);
  // The address stays unset, so a later pass that can write the block still sees the change and
  // reports it.
  EXPECT_EQ(state().vms[0].last_ip, std::nullopt);
  EXPECT_TRUE(app_.events().empty());
  EXPECT_EQ(count_calls(settings_read_call("box")), 0);
}

TEST_F(SyncPass, WithoutATokenNoSettingsAreTouched) {
  ::unsetenv(kMcpTokenVariable);
  listing("box|running|127.0.0.1:20001->22/tcp\n");
  stored({{"box", "/k", "box", std::nullopt, {}}});
  for (int pass = 0; pass < 2; ++pass) ASSERT_TRUE(sync_once(app_));
  EXPECT_EQ(count_calls(settings_read_call("box")), 0);
  // Two passes give one event, because the first stored the address. A missing token holds back
  // the settings but not the address.
  EXPECT_EQ(event_names(), std::vector<std::string>{"vm-ip-changed"});
  EXPECT_FALSE(is_mcp_synced("box"));
}

TEST_F(SyncPass, AFailingSettingsUpdateIsTriedAgainOnTheNextPass) {
  listing("box|running|127.0.0.1:20001->22/tcp\n");
  // Valid JSON, but not an object, so there is nowhere to add servers. The pass itself still
  // succeeds, and the sandbox stays unmarked, which is why the second pass reads again.
  engine_.on(settings_read_call("box"), {{.out = "[]"}});
  stored({{"box", "/k", "box", "127.0.0.1", {}}});
  for (int pass = 0; pass < 2; ++pass) ASSERT_TRUE(sync_once(app_));
  EXPECT_EQ(count_calls(settings_read_call("box")), 2);
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(SyncPass, AStoppedSandboxWhoseStartHitATakenPortIsHealedUnlessACommandHoldsIt) {
  listing("box|created|\n");
  engine_.on({"inspect", "box"},
             {{.out = R"([{"Name": "box", "State": {"Status": "created", "Error": "listen tcp 127.0.0.1:20001: bind: address already in use"},
                         "Config": {"Labels": {"us.brenmoor.dorvex": "1"}}, "Mounts": []}])"}});
  stored({{"box", "/k", "box", std::nullopt, {}}});
  {
    // This thread keeps the lock until the block ends, so the pass has to skip the sandbox;
    // waiting for the lock would hang the test.
    const auto held = lock_sandbox("box");
    ASSERT_TRUE(sync_once(app_));
    EXPECT_EQ(count_verb("commit"), 0);
  }
  ASSERT_TRUE(sync_once(app_));
  EXPECT_EQ(count_verb("commit"), 1);  // the recreation began
}

// The two other branches of the heal decision: a created sandbox whose port
// another program holds is healed; an exited one is not without the
// engine's own conflict text, whoever holds its port.
TEST_F(SyncPass, TheHealDecisionOnAPortHeldByAnotherProgram) {
  // Port 0 lets the system choose a free port, which getsockname then reports. The listener lives
  // to the end of the test, so the port stays taken in both cases.
  testing::Listener held(0);
  ASSERT_TRUE(held.ok());
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ASSERT_EQ(::getsockname(held.fd(), reinterpret_cast<sockaddr*>(&bound), &size), 0);
  const std::string port = std::to_string(ntohs(bound.sin_port));
  struct Case {
    const char* status;
    int commits;
  };
  for (const Case& c : {Case{"exited", 0}, Case{"created", 1}}) {
    // Calls add up over both cases, so the difference is what counts: 0 - 0 for "exited", then 1 -
    // 0 for "created".
    const int before = count_verb("commit");
    listing(std::string("box|") + c.status + "|\n");
    // Error is empty in both cases, which leaves the status and the held port to decide.
    engine_.on({"inspect", "box"}, {{.out = std::string(R"([{"Name": "box", "State": {"Status": ")") + c.status +
                                              R"(", "Error": ""}, "Config": {"Labels": {"us.brenmoor.dorvex": "1"}},
                                               "HostConfig": {"PortBindings": {"22/tcp": [{"HostIp": "127.0.0.1", "HostPort": ")" +
                                              port + R"("}]}}, "Mounts": []}])"}});
    stored({{"box", "/k", "box", std::nullopt, {}}});
    ASSERT_TRUE(sync_once(app_));
    EXPECT_EQ(count_verb("commit") - before, c.commits) << c.status;
  }
}

// Two records of one name: the first is the one read and updated.
TEST_F(SyncPass, OfTwoRecordsOfOneNameOnlyTheFirstCounts) {
  listing("box|running|127.0.0.1:20001->22/tcp\n");
  engine_.on(settings_read_call("box"), {{.out = "{}"}});
  // Different keys and aliases make it visible which record was used.
  stored({{"box", "/k1", "first-alias", std::nullopt, {}}, {"box", "/k2", "second-alias", std::nullopt, {}}});
  auto r = sync_once(app_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (SyncResult{1, {{"box", "first-alias", std::nullopt, "127.0.0.1"}}}));
  EXPECT_THAT(ssh_config(), HasSubstr("Host first-alias\n"));
  EXPECT_THAT(ssh_config(), ::testing::Not(HasSubstr("second-alias")));
  const auto s = state();
  ASSERT_EQ(s.vms.size(), 2u);
  EXPECT_EQ(s.vms[0].last_ip, "127.0.0.1");
  // The second record is neither updated nor removed.
  EXPECT_EQ(s.vms[1].last_ip, std::nullopt);
}

// Settings a sandbox cannot give (unreadable, too large, too deep, not
// UTF-8) are left alone with their message; the next sandbox still gets
// its own.
TEST_F(SyncPass, OneSandboxsSettingsFailureLeavesTheOthersSynced) {
  // In order: a failed read, one byte over the size limit, 1000 unclosed arrays, and a byte that
  // cannot occur in UTF-8.
  const std::vector<testing::FakeReply> bad = {
      {.exit = 1, .err = "cat: /home/ubuntu/.kiro/settings/mcp.json: Permission denied\n"},
      {.out = std::string(kMaxSettingsBytes + 1, ' ')},
      {.out = std::string(1000, '[')},
      {.out = "{\"a\": \"\xFF\"}"},
  };
  for (const auto& reply : bad) {
    listing("box|running|127.0.0.1:20001->22/tcp\nother|running|127.0.0.1:20002->22/tcp\n");
    engine_.on(settings_read_call("box"), {reply});
    engine_.on(settings_read_call("other"), {{.out = "{}"}});
    stored({{"box", "/k", "box", std::nullopt, {}}, {"other", "/k", "other", std::nullopt, {}}});
    ::testing::internal::CaptureStderr();
    auto r = sync_once(app_);
    // Collected before the assertion, whose early return would otherwise leave the capture open.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_THAT(err, HasSubstr("[mcp-sync] box: "));
    EXPECT_FALSE(is_mcp_synced("box"));
    EXPECT_TRUE(is_mcp_synced("other"));
    int writes = 0;
    for (const auto& a : engine_calls()) writes += is_settings_write_call(a, "box");
    EXPECT_EQ(writes, 0);
    // Without this and the removal of the state file, "other" would still count as synced in the
    // next round and its check would prove nothing. "box" needs no reset, as it was not marked.
    forget_synced_sandbox("other");
    std::filesystem::remove(data_.path() / "state.json");
  }
}

TEST_F(SyncPass, PassesRunOneAtATimeAndAPassAfterAChangeStartsAfterIt) {
  listing("box|exited|\n");
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> inside{0}, most{0}, loads{0};
  app_.on_data_dir = [&](int) {
    const int now = ++inside;
    most = std::max<int>(most, now);
    // The first lookup blocks, which holds the first pass midway until the test releases it. Later
    // lookups pass through and merely update the counters.
    if (++loads == 1) {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
    }
    --inside;
  };
  std::thread first([&] { ASSERT_TRUE(sync_once(app_)); });
  while (loads == 0) std::this_thread::yield();
  // A poll while the pass runs answers at once, without a pass of its own.
  auto joined = sync_once(app_);
  ASSERT_TRUE(joined);
  // The first pass is still blocked here, so a poll that waited for it would not return. The empty
  // result means no news, not that nothing changed.
  EXPECT_EQ(*joined, SyncResult{});
  std::thread after_change([&] { ASSERT_TRUE(sync_after_change(app_)); });
  // Released only once the caller after the change waits for it.
  while (callers_waiting_for_pass() == 0) std::this_thread::yield();
  {
    std::lock_guard lock(m);
    // Set under the mutex, so the waiting hook cannot check the flag, miss the change and then
    // sleep through the notification.
    release = true;
  }
  cv.notify_all();
  first.join();
  after_change.join();
  EXPECT_EQ(most, 1);
  EXPECT_GE(count_calls(kListingCall), 2);  // the first pass had started before the change
}

// The program's own setup hook starts the loop: a pass runs 30 s after
// start-up without any call.
TEST_F(SyncPass, TheProgramsSetupHookRunsAPassWithoutACall) {
  listing("box|running|127.0.0.1:20001->22/tcp\n");
  engine_.on(settings_read_call("box"), {{.out = "{}"}});
  stored({{"box", "/k", "box", std::nullopt, {}}});
  auto clock = std::make_shared<testing::ManualClock>();
  // The loop never ends; its runtime is left running, as at the program's exit.
  auto* runtime = new AsyncRuntime(2, clock);
  // The fixture owns app_, so the shared pointer gets a deleter that does nothing.
  auto app = std::shared_ptr<AppHandle>(&app_, [](AppHandle*) {});
  setup_hook(*runtime, app, background_sync_pass());
  // The loop must already be asleep when the clock moves, so that the 30 seconds count towards its
  // first pause.
  clock->wait_for_sleepers(1);
  EXPECT_TRUE(app_.events().empty());
  clock->advance(std::chrono::seconds(30));
  while (app_.events().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"vm-ip-changed", "vm-mcp-synced"}));
  // The loop keeps a pointer to app_ that does not own it; ending the test earlier could destroy
  // the fixture under a running pass.
  clock->wait_for_sleepers(1);  // back in its pause: the pass is over
}

}  // namespace
}  // namespace dorvex
