// A sandbox as an earlier version left it (made under a name of a backup's
// form, which the old name rule let through; its Host block in the old form;
// its host keys never filed), then the current version: one pass, and the
// user's own OpenSSH client with strict host key checking reaches it, 20
// logins at once and 20 sessions over one shared connection, in a UTF-8
// locale whatever the client sends; a new MCP token reaches its settings;
// it is renamed and removed.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "docker/container.h"
#include "mcp/token.h"
#include "platform/process.h"
#include "ssh_known_hosts.h"
#include "support/e2e.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::driver_call;
using testing::engine;

class AfterUpdate : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv(kMcpTokenVariable, "e2e-first-token", 1); }
  void TearDown() override {
    for (const auto& n : {old_name_, renamed_}) {
      testing::remove_container(n);
      testing::remove_heal_images(n);
    }
    testing::remove_container(name_, true);
  }

  std::string home() const { return std::getenv("HOME"); }
  std::filesystem::path state_file() const {
    return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "us.brenmoor.dorvex" / "state.json";
  }
  std::string ssh_config() const { return testing::read_file(home() + "/.ssh/config"); }
  std::string known_hosts() const { return testing::read_file(home() + "/.ssh/dorvex_halvik_known_hosts"); }

  // The user's client with the written configuration and strict host key
  // checking: a key that is not filed is a refusal, never a prompt.
  ProcessOutput strict_ssh(const std::vector<std::string>& options, const std::string& command,
                           const std::vector<std::pair<std::string, std::string>>& env = {}) const {
    ProcessSpec s;
    s.program = "ssh";
    s.args = {"-F", home() + "/.ssh/config", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
              "-o", "ConnectTimeout=20"};
    s.args.insert(s.args.end(), options.begin(), options.end());
    s.args.push_back(old_name_);
    if (!command.empty()) s.args.push_back(command);
    s.env = env;
    RunOptions o;
    o.deadline = std::chrono::seconds(120);
    const RunResult r = run_process(s, o);
    if (!r) {
      ProcessOutput failed;
      failed.err = r.error().message;
      return failed;
    }
    return r.output();
  }
  // How many of `n` runs at once succeed, and the first failure's text.
  std::pair<int, std::string> at_once(int n, const std::vector<std::string>& options, const std::string& command) {
    std::atomic<int> ok{0};
    std::string first_error;
    std::mutex m;
    std::vector<std::thread> runs;
    for (int i = 0; i < n; ++i) {
      runs.emplace_back([&] {
        const ProcessOutput out = strict_ssh(options, command);
        if (out.success() && out.out == "ok\n") {
          ++ok;
        } else {
          std::lock_guard lock(m);
          if (first_error.empty()) first_error = out.err;
        }
      });
    }
    for (auto& t : runs) t.join();
    return {ok.load(), first_error};
  }
  nlohmann::json settings() const {
    const auto r = engine({"exec", "--user", "ubuntu", old_name_, "cat", "/home/ubuntu/.kiro/settings/mcp.json"});
    EXPECT_TRUE(r.success()) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
  }
  testing::DriverAnswer pass_until(const std::function<bool()>& done) {
    testing::DriverAnswer a;
    for (int attempt = 0; attempt < 4; ++attempt) {
      a = driver_call("sync_now");
      if (!a.ok || done()) return a;
    }
    return a;
  }

  std::string name_ = testing::unique_name("e2e-upg");
  std::string old_name_ = name_ + "-preheal-1700000000";
  std::string renamed_ = name_ + "-now";
};

TEST_F(AfterUpdate, AnOldSandboxIsReachedWithStrictHostKeysUnderBurstsAndCanBeRenamedAndRemoved) {
  const auto created = driver_call("install_vm", {{"opts", {{"vm_name", name_}, {"key_name", "dorvex_halvik"}}}});
  ASSERT_TRUE(created.ok) << created.error;
  const auto port = container_ssh_port(name_);
  ASSERT_TRUE(port.has_value());

  // What an earlier version left: the container under the old name, the
  // record and the Host block as it wrote them, no keys filed (one stale
  // entry of an alias that is gone).
  ASSERT_TRUE(engine({"rename", name_, old_name_}).success());
  const std::string key = home() + "/dorvex_halvik";
  testing::write_file(state_file(), "{\n  \"vms\": [\n    {\n      \"vm_name\": \"" + old_name_ +
                                        "\",\n      \"key_path\": \"" + key + "\",\n      \"host_alias\": \"" +
                                        old_name_ +
                                        "\",\n      \"last_ip\": \"127.0.0.1\",\n      \"mounts\": []\n    }\n  ],\n"
                                        "  \"runtime_check_skipped\": false\n}");
  testing::write_file(home() + "/.ssh/config", "Host " + old_name_ + "\n    HostName 127.0.0.1\n    Port " +
                                                   std::to_string(*port) + "\n    User ubuntu\n    IdentityFile " +
                                                   key + "\n    IdentitiesOnly yes\n"
                                                   "    StrictHostKeyChecking accept-new\n");
  testing::write_file(home() + "/.ssh/dorvex_halvik_known_hosts",
                      host_key_alias("e2e-gone") + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGdvbmU=\n");

  auto pass = pass_until([&] { return text::contains(known_hosts(), host_key_alias(old_name_)); });
  ASSERT_TRUE(pass.ok) << pass.error;
  EXPECT_THAT(known_hosts(), HasSubstr(host_key_alias(old_name_) + " ssh-ed25519 ")) << pass.diagnostics;
  EXPECT_THAT(known_hosts(), Not(HasSubstr("e2e-gone")));
  EXPECT_TRUE(engine({"container", "inspect", old_name_}).success()) << "the pass renamed it away";
  EXPECT_FALSE(engine({"container", "inspect", name_}).success());
  EXPECT_THAT(ssh_config(), HasSubstr("Host " + old_name_ + "\n"));
  const auto listed = driver_call("list_vms");
  ASSERT_TRUE(listed.ok) << listed.error;
  ASSERT_EQ(listed.value.size(), 1u) << listed.raw;
  EXPECT_EQ(listed.value[0]["vm_name"], old_name_);

  // Strict host key checking, no prompt, no refusal.
  const ProcessOutput login = strict_ssh({}, "whoami");
  ASSERT_TRUE(login.success()) << login.err;
  EXPECT_EQ(login.out, "ubuntu\n");

  // A client that sends a locale the sandbox lacks still gets UTF-8, with
  // no warning.
  const ProcessOutput locale = strict_ssh({"-o", "SendEnv=LANG LC_*"}, "locale",
                                          {{"LANG", "vi_VN.UTF-8"}, {"LC_ALL", "vi_VN.UTF-8"}, {"LC_CTYPE", "vi_VN.UTF-8"}});
  ASSERT_TRUE(locale.success()) << locale.err;
  EXPECT_THAT(locale.out, HasSubstr("LC_CTYPE=\"C.UTF-8\""));
  EXPECT_THAT(locale.out, Not(HasSubstr("vi_VN")));
  EXPECT_EQ(locale.err, "");

  // An IDE's bursts: 20 connections at once, and 20 sessions at once over
  // one shared connection.
  const auto [logins, login_error] = at_once(20, {}, "echo ok");
  EXPECT_EQ(logins, 20) << login_error;
  const std::string control = std::string(std::getenv("E2E_TMP")) + "/cm-%C";
  const std::vector<std::string> shared = {"-o", "ControlPath=" + control};
  std::vector<std::string> master = shared;
  for (const char* o : {"-o", "ControlMaster=yes", "-o", "ControlPersist=120"}) master.push_back(o);
  const ProcessOutput started = strict_ssh(master, "true");
  ASSERT_TRUE(started.success()) << started.err;
  std::vector<std::string> over = shared;
  for (const char* o : {"-o", "ControlMaster=no"}) over.push_back(o);
  const auto [sessions, session_error] = at_once(20, over, "sleep 3; echo ok");
  EXPECT_EQ(sessions, 20) << session_error;
  std::vector<std::string> stop = shared;
  for (const char* o : {"-O", "exit"}) stop.push_back(o);
  (void)strict_ssh(stop, "");

  // A new token reaches the entries the pass wrote with the old one.
  auto doc = settings();
  ASSERT_TRUE(doc.is_object());
  EXPECT_TRUE(doc["mcpServers"]["brenmoor-userdb"]["headers"]["Authorization"] == "Bearer e2e-first-token");
  ::setenv(kMcpTokenVariable, "e2e-second-token", 1);
  pass = driver_call("sync_now");
  ASSERT_TRUE(pass.ok) << pass.error;
  doc = settings();
  for (const char* id : {"brenmoor-generate-image", "brenmoor-website-hosting", "brenmoor-generate-tts", "brenmoor-userdb"}) {
    EXPECT_TRUE(doc["mcpServers"][id]["headers"]["Authorization"] == "Bearer e2e-second-token") << id;  // not printed
  }
  EXPECT_THAT(pass.diagnostics, Not(HasSubstr("e2e-second-token")));

  // Renamed and removed as any sandbox.
  const auto renamed = driver_call("rename_vm", {{"name", old_name_}, {"newName", renamed_}});
  ASSERT_TRUE(renamed.ok) << renamed.error;
  EXPECT_TRUE(engine({"container", "inspect", renamed_}).success());
  EXPECT_THAT(known_hosts(), HasSubstr(host_key_alias(renamed_) + " "));
  const auto removed = driver_call("remove_vm", {{"name", renamed_}});
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_FALSE(engine({"container", "inspect", renamed_}).success());
  EXPECT_THAT(ssh_config(), Not(HasSubstr("Host " + renamed_)));
  EXPECT_THAT(ssh_config(), Not(HasSubstr("Host " + old_name_)));
  EXPECT_THAT(known_hosts(), Not(HasSubstr(host_key_alias(renamed_))));
}

}  // namespace
}  // namespace dorvex
