// The sync pass against commands that change a sandbox while it runs, made
// deterministic with the fake engine's held calls.
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/engine_query.h"
#include "docker/sandbox_actions.h"
#include "docker/sandbox_lock.h"
#include "mcp/token.h"
#include "state.h"
#include "support/engine_calls.h"
#include "support/engine_fixture.h"
#include "support/sandbox_world.h"
#include "support/test_app.h"
#include "sync/sync.h"

namespace dorvex {
namespace {

using Args = std::vector<std::string>;
using testing::kListingCall;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
const char* const kConflict =
    R"([{"Name": "box", "State": {"Status": "exited", "Error": "listen tcp 127.0.0.1:20001: bind: address already in use"},
        "Config": {"Labels": {"us.brenmoor.dorvex": "1"}}, "Mounts": []}])";

class SyncRaces : public testing::EngineTest {
 protected:
  SyncRaces() {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv(kMcpTokenVariable, "test-token", 1);
  }
  ~SyncRaces() override {
    ::unsetenv(kMcpTokenVariable);
    for (const char* n : {"box", "other"}) forget_synced_sandbox(n);
  }
  void stored() {
    ASSERT_TRUE(save_app_state(app_, AppState{{{"box", "/k", "box", std::nullopt, {}},
                                               {"other", "/k", "other", std::nullopt, {}}}}));
  }
  std::string ssh_config() {
    std::ifstream in(home_.path() / ".ssh/config");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int count(const std::string& verb, const std::string& name = {}) const {
    int n = 0;
    for (const auto& a : engine_calls()) {
      n += !a.empty() && a[0] == verb && (name.empty() || std::find(a.begin(), a.end(), name) != a.end());
    }
    return n;
  }
  // Waits until the engine has been called with these arguments.
  void wait_for_call(const Args& args) const {
    for (;;) {
      for (const auto& a : engine_.call_args()) {
        if (a == args) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  testing::TempDir home_;
  testing::TempDir data_;
  testing::TestApp app_{data_.path()};
};

// A pass that listed a sandbox before remove_vm took it writes neither its
// Host block nor its settings after the removal.
TEST_F(SyncRaces, ARemovalDuringAPassLeavesNoHostBlockAndNoExec) {
  engine_.with_world(testing::two_sandbox_world(true));
  engine_.on(kListingCall, {{.out = "box|running|127.0.0.1:20001->22/tcp\nother|running|127.0.0.1:20002->22/tcp\n",
                    .wait_for = "listed"},
                   {.pass = true}});
  stored();
  Result<SyncResult> pass = fail("not run");
  std::thread t([&] { pass = sync_once(app_); });
  wait_for_call(kListingCall);
  ASSERT_TRUE(remove_vm(app_, "box"));
  const int execs_before = count("exec", "box");
  engine_.release("listed");
  t.join();
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_THAT(ssh_config(), Not(HasSubstr("Host box\n")));
  EXPECT_THAT(ssh_config(), HasSubstr("Host other\n"));
  EXPECT_EQ(count("exec", "box"), execs_before);
  EXPECT_FALSE(is_mcp_synced("box"));
  EXPECT_TRUE(is_mcp_synced("other"));
  ASSERT_EQ(load_app_state(app_)->vms.size(), 1u);
}

// The heal decision's inspect runs under the sandbox's lock, so a start
// that healed the sandbox meanwhile is seen and nothing is healed twice.
TEST_F(SyncRaces, TheHealDecisionIsTakenUnderTheSandboxsLock) {
  engine_.with_world(testing::two_sandbox_world(false));
  engine_.on(kListingCall, {{.out = "box|exited|\n"}, {.pass = true}});
  engine_.on({"inspect", "box"}, {{.out = kConflict, .wait_for = "inspected"}, {.pass = true}});
  stored();
  Result<SyncResult> pass = fail("not run");
  std::thread t([&] { pass = sync_once(app_); });
  wait_for_call({"inspect", "box"});
  EXPECT_FALSE(try_lock_sandbox("box").has_value());
  engine_.release("inspected");
  t.join();
  ASSERT_TRUE(pass) << pass.error();
  ASSERT_TRUE(sandbox_action("box", "start"));
  EXPECT_EQ(count("commit"), 1);
  EXPECT_EQ(engine_.world()["containers"]["box"]["running"], true);
}

// A commit that never ends is killed at its limit; the heal fails with
// that, and the other sandboxes are synced as usual.
TEST_F(SyncRaces, AHungCommitIsKilledAtItsLimitAndThePassGoesOn) {
  set_engine_command_limits(std::chrono::seconds(60), std::chrono::milliseconds(1000));
  engine_.with_world(testing::two_sandbox_world(false));
  engine_.on({"inspect", "box"}, {{.out = kConflict}, {.pass = true}});
  engine_.on_prefix({"commit"}, {{.wait_for = "never"}});
  stored();
  ::testing::internal::CaptureStderr();
  auto pass = sync_once(app_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  set_engine_command_limits(kEngineCommandLimit, kLongEngineCommandLimit);
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_THAT(err, HasSubstr("[port-heal] box: "));
  EXPECT_THAT(err, HasSubstr("timed out"));
  EXPECT_THAT(ssh_config(), HasSubstr("Host other\n"));
  EXPECT_TRUE(is_mcp_synced("other"));
  engine_.release("never");
}

// A sandbox can make its settings exec as slow as it likes (it is root
// inside): a command on another sandbox meanwhile neither waits for its
// lock nor for the pass, and the read is no login shell of the sandbox
// user.
TEST_F(SyncRaces, ASlowSettingsExecHoldsUpNoCommandOnAnotherSandbox) {
  engine_.with_world(testing::two_sandbox_world(true));
  engine_.on(testing::settings_read_call("box"), {{.wait_for = "slow"}, {.pass = true}});
  stored();
  Result<SyncResult> pass = fail("not run");
  std::thread t([&] { pass = sync_once(app_); });
  wait_for_call(testing::settings_read_call("box"));

  auto other = std::async(std::launch::async, [&]() -> Result<SyncResult> {
    if (Status s = sandbox_action("other", "restart"); !s) return std::move(s).take_error();
    return sync_after_change(app_);
  });
  const bool answered = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  engine_.release("slow");
  t.join();
  ASSERT_TRUE(answered) << "a command on \"other\" waited for the exec of \"box\"";
  const auto after = other.get();
  ASSERT_TRUE(after) << after.error();
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_TRUE(is_mcp_synced("other"));
  EXPECT_TRUE(is_mcp_synced("box"));
  for (const auto& a : engine_calls()) EXPECT_THAT(a, Not(::testing::Contains("-lc")));
}

}  // namespace
}  // namespace dorvex
