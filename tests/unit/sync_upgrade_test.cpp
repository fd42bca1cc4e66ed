// What a pass puts right of what earlier versions left: sandboxes whose host
// keys were never filed, and settings written with a token that has changed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/sandbox_host_keys.h"
#include "docker/sandbox_lock.h"
#include "mcp/settings.h"
#include "mcp/token.h"
#include "ssh_known_hosts.h"
#include "state.h"
#include "support/engine_calls.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "sync/sync.h"

namespace dorvex {
namespace {

using testing::is_settings_write_call;
using testing::kListingCall;
using testing::settings_read_call;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kBoxKeys =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGJveGJveGJveGJveGJveGJveGJveGJveGJveGJveGJv \n";
constexpr const char* kOldKeys =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG9sZG9sZG9sZG9sZG9sZG9sZG9sZG9sZG9sZG9sZG9s \n";

// A state file as every version so far wrote it (two-space indent, these keys).
std::string upgrade_state_text() {
  return R"({
  "vms": [
    {
      "vm_name": "box",
      "key_path": "/k",
      "host_alias": "box",
      "last_ip": "127.0.0.1",
      "mounts": []
    },
    {
      "vm_name": "Old",
      "key_path": "/k",
      "host_alias": "Old",
      "last_ip": null,
      "mounts": []
    },
    {
      "vm_name": "down",
      "key_path": "/k",
      "host_alias": "down",
      "last_ip": null,
      "mounts": []
    },
    {
      "vm_name": "kept",
      "key_path": "/k",
      "host_alias": "kept",
      "last_ip": "127.0.0.1",
      "mounts": []
    }
  ],
  "runtime_check_skipped": false
})";
}

class SyncAfterUpdate : public testing::EngineTest {
 protected:
  SyncAfterUpdate() {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv(kMcpTokenVariable, "token-one", 1);
    engine_answers();
    engine_.on_prefix({"exec", "--user", "ubuntu"}, {{.out = "{}"}});
    engine_.on_prefix({"exec", "-i", "--user", "ubuntu"}, {{}});
  }
  ~SyncAfterUpdate() override {
    ::unsetenv(kMcpTokenVariable);
    for (const char* n : {"box", "Old", "down", "kept"}) forget_synced_sandbox(n);
  }
  std::filesystem::path known_hosts_file() const { return home_.path() / ".ssh" / "dorvex_halvik_known_hosts"; }
  std::string known_hosts() const { return testing::read_file(known_hosts_file()); }
  int key_reads(const std::string& name) const {
    int n = 0;
    for (const auto& a : engine_calls()) n += a == host_keys_args(name);
    return n;
  }
  std::vector<std::string> settings_writes() const {
    std::vector<std::string> out;
    for (const auto& c : engine_call_records()) {
      if (is_settings_write_call(c.args, "box")) out.push_back(c.stdin_data);
    }
    return out;
  }

  testing::TempDir home_;
  testing::TempDir data_;
  testing::TestApp app_{data_.path()};
};

// Sandboxes made before keys were filed get theirs from the engine at the
// first pass that sees them running, once; keys of aliases that are gone go.
TEST_F(SyncAfterUpdate, HostKeysAreLearnedOncePerRunningSandboxAndStaleOnesGo) {
  testing::write_file(data_.path() / "state.json", upgrade_state_text());
  std::filesystem::create_directories(home_.path() / ".ssh");
  const std::string kept_line = host_key_alias("kept") + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGtlcHQ=\n";
  testing::write_file(known_hosts_file(), kept_line + host_key_alias("gone") + " ssh-ed25519 AAAAC3Nza=\n" +
                                              "other.example ssh-ed25519 AAAAC3Nza=\n");
  engine_.on(kListingCall, {{.out = "box|running|127.0.0.1:20001->22/tcp\nOld|running|127.0.0.1:20002->22/tcp\n"
                                    "down|exited|\nkept|running|127.0.0.1:20003->22/tcp\n"}});
  engine_.on({"inspect", "down"}, {{.out = R"([{"State": {"Status": "exited", "Error": ""}}])"}});
  engine_.on(host_keys_args("box"), {{.out = kBoxKeys}});
  engine_.on(host_keys_args("Old"), {{.exit = 1, .err = "Error: container is restarting"}, {.out = kOldKeys}});

  ::testing::internal::CaptureStderr();
  auto r = sync_once(app_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_THAT(err, HasSubstr("[host-keys] Old: "));
  std::string filed = known_hosts();
  EXPECT_THAT(filed, HasSubstr(host_key_alias("box") + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGJveGJv"));
  EXPECT_THAT(filed, HasSubstr(kept_line));
  EXPECT_THAT(filed, HasSubstr("other.example "));  // not a name of the program's form
  EXPECT_THAT(filed, Not(HasSubstr(host_key_alias("gone"))));
  EXPECT_THAT(filed, Not(HasSubstr(host_key_alias("Old"))));
  EXPECT_EQ(key_reads("kept"), 0);
  EXPECT_EQ(key_reads("down"), 0);

  // Later passes cost no exec: "box" is filed, "Old" failed during this
  // up-time and is tried again once it was seen down.
  ASSERT_TRUE(sync_once(app_));
  EXPECT_EQ(key_reads("box"), 1);
  EXPECT_EQ(key_reads("Old"), 1);
  engine_.on(kListingCall, {{.out = "box|running|127.0.0.1:20001->22/tcp\nOld|exited|\n"}});
  engine_.on({"inspect", "Old"}, {{.out = R"([{"State": {"Status": "exited", "Error": ""}}])"}});
  ASSERT_TRUE(sync_once(app_));
  engine_.on(kListingCall, {{.out = "box|running|127.0.0.1:20001->22/tcp\nOld|running|127.0.0.1:20002->22/tcp\n"}});
  ASSERT_TRUE(sync_once(app_));
  EXPECT_EQ(key_reads("Old"), 2);
  EXPECT_EQ(key_reads("box"), 1);
  filed = known_hosts();
  EXPECT_THAT(filed, HasSubstr(host_key_alias("Old") + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG9sZG9s"));
  // "kept" is recorded though no longer listed: its keys stay.
  EXPECT_THAT(filed, HasSubstr(kept_line));
}

// A stale entry whose sandbox a command holds (a creation filing its keys
// before its Host block and record exist) is left to it.
TEST_F(SyncAfterUpdate, KeysOfAnAliasACommandHoldsAreLeftAlone) {
  ASSERT_TRUE(save_app_state(app_, AppState{{{"box", "/k", "box", std::nullopt, {}}}}));
  engine_.on(kListingCall, {{.out = "box|running|127.0.0.1:20001->22/tcp\n"}});
  engine_.on(host_keys_args("box"), {{.out = kBoxKeys}});
  ASSERT_TRUE(set_host_keys("new-box", kOldKeys));
  {
    const auto held = lock_sandbox("new-box");
    ASSERT_TRUE(sync_once(app_));
    EXPECT_THAT(known_hosts(), HasSubstr(host_key_alias("new-box")));
  }
  ASSERT_TRUE(sync_once(app_));
  EXPECT_THAT(known_hosts(), Not(HasSubstr(host_key_alias("new-box"))));
  EXPECT_THAT(known_hosts(), HasSubstr(host_key_alias("box")));
}

// Entries written with one token are brought to the next one by the first
// pass after the change, the user's own entries and switches kept; the
// token travels on stdin only and is never said.
TEST_F(SyncAfterUpdate, ANewTokenReachesSandboxesThatHaveTheServers) {
  ASSERT_TRUE(save_app_state(app_, AppState{{{"box", "/k", "box", std::nullopt, {}}}}));
  engine_.on(kListingCall, {{.out = "box|running|127.0.0.1:20001->22/tcp\n"}});
  engine_.on(host_keys_args("box"), {{.out = kBoxKeys}});
  engine_.on(settings_read_call("box"), {{.out = "{}"}});
  ASSERT_TRUE(sync_once(app_));
  ASSERT_EQ(settings_writes().size(), 1u);
  auto doc = nlohmann::json::parse(settings_writes()[0]);
  doc["mcpServers"]["brenmoor-userdb"]["disabled"] = true;
  doc["mcpServers"]["mine"] = {{"headers", {{"Authorization", "Bearer token-one"}}}};
  engine_.on(settings_read_call("box"), {{.out = doc.dump()}});

  // The same token: nothing is read again.
  ASSERT_TRUE(sync_once(app_));
  EXPECT_EQ(settings_writes().size(), 1u);

  ::setenv(kMcpTokenVariable, "token-two", 1);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(sync_once(app_));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(settings_writes().size(), 2u);
  const auto now = nlohmann::json::parse(settings_writes()[1])["mcpServers"];
  for (const auto& c : mcp_catalogue()) {
    EXPECT_EQ(now[c.id]["headers"]["Authorization"], "Bearer token-two") << c.id;
    EXPECT_EQ(now[c.id]["disabled"], c.id == "brenmoor-userdb") << c.id;
  }
  EXPECT_EQ(now["mine"]["headers"]["Authorization"], "Bearer token-one");
  for (const auto& a : engine_calls()) {
    for (const auto& word : a) EXPECT_THAT(word, Not(HasSubstr("token-")));
  }
  EXPECT_THAT(err, Not(HasSubstr("token-")));

  engine_.on(settings_read_call("box"), {{.out = settings_writes()[1]}});
  ASSERT_TRUE(sync_once(app_));
  EXPECT_EQ(settings_writes().size(), 2u);
}

}  // namespace
}  // namespace dorvex
