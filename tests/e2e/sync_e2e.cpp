// The sync pass and the MCP commands on the real engine: one sandbox, taken
// through a stop and a start, its IDE settings, and a start that failed on
// a taken port, healed by the next pass.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "docker/container.h"
#include "mcp/token.h"
#include "platform/process.h"
#include "support/e2e.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using ::testing::HasSubstr;
using testing::driver_call;
using testing::engine;

const char* const kToken = "e2e-token-value";

class Sync : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(kMcpTokenVariable, kToken, 1);
    for (const char* f : {"Dockerfile", "entrypoint.sh"}) {
      std::filesystem::copy_file(std::filesystem::path(DORVEX_RESOURCE_DIR) / f, resources_ / f);
    }
  }
  void TearDown() override {
    testing::remove_container(name_, true);
    testing::remove_heal_images(name_);
  }

  // A pass that saw the sandbox. On a loaded machine the docker CLI on
  // Podman's socket can miss the engine probe's time limit; the pass then
  // sees no sandbox at all, and the next one looks again.
  testing::DriverAnswer pass_until(const std::function<bool(const testing::DriverAnswer&)>& saw) {
    testing::DriverAnswer a;
    for (int attempt = 0; attempt < 4; ++attempt) {
      a = driver_call("sync_now");
      if (!a.ok || saw(a)) return a;
    }
    return a;
  }
  bool reported(const testing::DriverAnswer& a) {
    for (const auto& c : a.value["changes"]) {
      if (c["vm_name"] == name_ && c["old_ip"].is_null() && c["new_ip"] == "127.0.0.1") return true;
    }
    return false;
  }
  std::string in_sandbox(const std::string& script, const std::string& input = {}) {
    const auto r = engine({"exec", "-i", "--user", "ubuntu", name_, "bash", "-c", script}, input);
    EXPECT_TRUE(r.success()) << script << ": " << r.err;
    return r.out;
  }
  nlohmann::json settings() {
    return nlohmann::json::parse(in_sandbox("cat ~/.kiro/settings/mcp.json"));
  }
  // The address the pass stored, as the state file holds it (list_vms
  // shows the live container's).
  std::optional<std::string> stored_ip() {
    const auto path = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "us.brenmoor.dorvex" / "state.json";
    const auto state = nlohmann::json::parse(testing::read_file(path.string()));
    for (const auto& e : state.value("vms", nlohmann::json::array())) {
      if (e.value("vm_name", "") == name_) {
        return e.contains("last_ip") && e["last_ip"].is_string() ? std::optional<std::string>(e["last_ip"]) : std::nullopt;
      }
    }
    ADD_FAILURE() << "no record of " << name_ << " in " << path;
    return std::nullopt;
  }
  std::string ssh_config() { return testing::read_file(std::string(std::getenv("HOME")) + "/.ssh/config"); }
  // A sandbox just started by a heal may not have its sshd listening yet.
  ProcessOutput ssh_when_up(const std::string& command) { return testing::ssh_through_alias_when_up(name_, command); }
  static int index_of(const testing::DriverAnswer& a, const std::string& event, const std::string& name) {
    for (size_t i = 0; i < a.events.size(); ++i) {
      const auto& e = a.events[i];
      if (e["event"] != event) continue;
      const auto& p = e["payload"];
      if ((p.is_string() && p == name) || (p.is_object() && p["vm_name"] == name)) return static_cast<int>(i);
    }
    return -1;
  }

  std::string name_ = testing::unique_name("e2e-sync");
  testing::TempDir resources_{"e2e-resources"};
};

TEST_F(Sync, KeepsASandboxsAddressSettingsAndPortInStep) {
  const auto created = driver_call("install_vm", {{"opts", {{"vm_name", name_}, {"key_name", "dorvex_halvik"}}}},
                                   {"--resource-dir", resources_.path().string()});
  ASSERT_TRUE(created.ok) << created.error;
  // The user's own settings, before the program ever wrote there.
  in_sandbox("mkdir -p ~/.kiro/settings && cat > ~/.kiro/settings/mcp.json",
             R"({"mine": {"keep": true}, "mcpServers": {"user-server": {"url": "https://user.example/mcp"}}})");

  // Stopped: the pass clears its address and reports nothing for it.
  ASSERT_TRUE(engine({"stop", name_}).success());
  auto pass = pass_until([&](const auto&) { return !stored_ip(); });
  ASSERT_TRUE(pass.ok) << pass.error;
  EXPECT_EQ(stored_ip(), std::nullopt);
  EXPECT_EQ(index_of(pass, "vm-ip-changed", name_), -1);

  // Started: reported once, then its settings are brought up to the catalogue.
  ASSERT_TRUE(engine({"start", name_}).success());
  pass = pass_until([&](const auto& a) { return reported(a); });
  ASSERT_TRUE(pass.ok) << pass.error;
  ASSERT_TRUE(reported(pass)) << pass.raw;
  const int changed = index_of(pass, "vm-ip-changed", name_), synced = index_of(pass, "vm-mcp-synced", name_);
  EXPECT_GE(changed, 0);
  EXPECT_GT(synced, changed);
  EXPECT_EQ(stored_ip(), "127.0.0.1");

  EXPECT_EQ(in_sandbox("stat -c '%U %a' ~/.kiro/settings/mcp.json"), "ubuntu 600\n");
  auto doc = settings();
  EXPECT_EQ(doc["mine"], nlohmann::json({{"keep", true}}));
  EXPECT_EQ(doc["mcpServers"]["user-server"], nlohmann::json({{"url", "https://user.example/mcp"}}));
  for (const char* id : {"brenmoor-generate-image", "brenmoor-website-hosting", "brenmoor-generate-tts", "brenmoor-userdb"}) {
    const auto& e = doc["mcpServers"][id];
    EXPECT_EQ(e["disabled"], false) << id;
    EXPECT_TRUE(e["headers"]["Authorization"] == std::string("Bearer ") + kToken) << id;  // not printed
  }

  // One server off and on again.
  auto switched = driver_call("set_vm_mcp_enabled", {{"name", name_}, {"serverId", "brenmoor-userdb"}, {"enabled", false}});
  ASSERT_TRUE(switched.ok) << switched.error;
  EXPECT_EQ(switched.value[3]["enabled"], false);
  EXPECT_EQ(settings()["mcpServers"]["brenmoor-userdb"]["disabled"], true);
  switched = driver_call("set_vm_mcp_enabled", {{"name", name_}, {"serverId", "brenmoor-userdb"}, {"enabled", true}});
  ASSERT_TRUE(switched.ok) << switched.error;
  EXPECT_EQ(settings()["mcpServers"]["brenmoor-userdb"]["disabled"], false);

  // What is missing is added; what is there stays.
  in_sandbox("cat > ~/.kiro/settings/mcp.json", R"({"mcpServers": {"brenmoor-userdb": {"disabled": true}}})");
  const auto ensured = driver_call("ensure_vm_mcp", {{"name", name_}});
  ASSERT_TRUE(ensured.ok) << ensured.error;
  for (const auto& s : ensured.value) EXPECT_EQ(s["present"], true) << s["id"];
  EXPECT_EQ(ensured.value[3]["enabled"], false);
  EXPECT_EQ(settings()["mcpServers"].size(), 4u);

  // A sandbox (created, never started, as a recreation leaves it) whose
  // start failed because another program holds its port.
  const auto port = container_ssh_port(name_);
  ASSERT_TRUE(port.has_value());
  const std::string old_port = std::to_string(*port);
  ASSERT_TRUE(engine({"rm", "-f", name_}).success());
  ASSERT_TRUE(engine(sandbox_create_args(name_, kSandboxImage, {}, *port)).success());
  asio::io_context io;
  // The earlier container's readiness connections may leave TIME_WAIT
  // entries on the port.
  asio::ip::tcp::acceptor holder(io, {asio::ip::address_v4::loopback(), *port}, true);
  const auto start = engine({"start", name_});
  ASSERT_FALSE(start.success());
  EXPECT_THAT(text::ascii_lower(start.err), HasSubstr("address already in use"));

  pass = pass_until([&](const auto&) { return !text::contains(ssh_config(), "Port " + old_port + "\n"); });
  ASSERT_TRUE(pass.ok) << pass.error;
  holder.close();
  const auto block = ssh_config();
  EXPECT_THAT(block, HasSubstr("Host " + name_ + "\n"));
  EXPECT_THAT(block, ::testing::Not(HasSubstr("Port " + old_port + "\n"))) << pass.diagnostics;
  const ProcessOutput login = ssh_when_up("whoami");
  EXPECT_TRUE(login.success()) << login.err;
  EXPECT_EQ(login.out, "ubuntu\n");
}


// A start on a port another program holds heals through the program's own
// vm_action, and the pass after it writes the new port.
TEST_F(Sync, AStartOnATakenPortHealsThroughVmAction) {
  const auto created = driver_call("install_vm", {{"opts", {{"vm_name", name_}, {"key_name", "dorvex_halvik"}}}},
                                   {"--resource-dir", resources_.path().string()});
  ASSERT_TRUE(created.ok) << created.error;
  const auto port = container_ssh_port(name_);
  ASSERT_TRUE(port.has_value());
  ASSERT_TRUE(engine({"stop", name_}).success());
  asio::io_context io;
  // The creation's readiness connections may leave TIME_WAIT entries on the
  // port.
  asio::ip::tcp::acceptor holder(io, {asio::ip::address_v4::loopback(), *port}, true);

  const auto started = driver_call("vm_action", {{"name", name_}, {"action", "start"}});
  holder.close();
  ASSERT_TRUE(started.ok) << started.error << started.diagnostics;
  const auto new_port = container_ssh_port(name_);
  ASSERT_TRUE(new_port.has_value());
  EXPECT_NE(*new_port, *port);
  EXPECT_THAT(ssh_config(), HasSubstr("Port " + std::to_string(*new_port) + "\n"));
  const ProcessOutput login = ssh_when_up("whoami");
  EXPECT_EQ(login.out, "ubuntu\n") << login.err;
}

// A pass that runs while remove_vm does leaves no Host block behind.
TEST_F(Sync, APassDuringARemovalLeavesNoHostBlock) {
  const auto created = driver_call("install_vm", {{"opts", {{"vm_name", name_}, {"key_name", "dorvex_halvik"}}}},
                                   {"--resource-dir", resources_.path().string()});
  ASSERT_TRUE(created.ok) << created.error;
  ASSERT_THAT(ssh_config(), HasSubstr("Host " + name_ + "\n"));
  // The removal between two passes, all sent together to one program.
  const auto answers = testing::driver_calls({{"sync_now", nlohmann::json::object()},
                                              {"remove_vm", {{"name", name_}}},
                                              {"sync_now", nlohmann::json::object()}});
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[1].ok) << answers[1].error;
  EXPECT_THAT(ssh_config(), ::testing::Not(HasSubstr("Host " + name_ + "\n")));
  const auto after = driver_call("sync_now");
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_THAT(ssh_config(), ::testing::Not(HasSubstr("Host " + name_ + "\n")));
}

}  // namespace
}  // namespace dorvex
