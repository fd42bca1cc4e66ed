// One sandbox through its life on the real engine: a file written over
// SSH, stop, a start whose port another program took meanwhile (the port
// heal), the file read back on the new port, restart, and its removal.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "support/e2e.h"
#include "support/port_listener.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::driver_call;
using testing::engine;

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"Dockerfile", "entrypoint.sh"}) {
      std::filesystem::copy_file(std::filesystem::path(DORVEX_RESOURCE_DIR) / f, resources_ / f);
    }
  }
  void TearDown() override {
    testing::remove_container(name_, true);
    testing::remove_heal_images(name_);
  }

  // The page's own command for the card's buttons.
  testing::DriverAnswer action(const std::string& word) {
    return driver_call("vm_action", {{"name", name_}, {"action", word}});
  }
  std::string status() { return std::string(text::trim(engine({"inspect", "--format", "{{.State.Status}}", name_}).out)); }
  std::uint16_t port() {
    const std::string out(text::trim(engine({"port", name_, "22/tcp"}).out));
    std::uint16_t p = 0;
    text::parse_u16(out.substr(out.rfind(':') + 1), p);
    return p;
  }
  // ssh straight to a loopback port with the program's key.
  ProcessOutput ssh(std::uint16_t port, const std::string& command) {
    const std::string home = std::getenv("HOME");
    ProcessSpec s;
    s.program = "ssh";
    s.args = {"-F", "/dev/null", "-i", home + "/dorvex_halvik", "-p", std::to_string(port),
              "-o", "UserKnownHostsFile=" + home + "/.ssh/known_hosts_e2e", "-o", "StrictHostKeyChecking=accept-new",
              "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "ubuntu@127.0.0.1", command};
    return run_process(s, {}).output();
  }
  // The sshd of a container that was just started may not listen yet.
  ProcessOutput ssh_when_up(std::uint16_t port, const std::string& command) {
    ProcessOutput out;
    for (int attempt = 0; attempt < 30; ++attempt) {
      out = ssh(port, command);
      if (out.success()) break;
      ::sleep(1);
    }
    return out;
  }

  testing::TempDir resources_{"e2e-resources"};
  std::string name_ = testing::unique_name("e2e-life");
};

TEST_F(Lifecycle, StopHealStartRestartAndRemove) {
  const auto created = driver_call("install_vm", {{"opts", {{"vm_name", name_}, {"key_name", "dorvex_halvik"}}}},
                                   {"--resource-dir", resources_.path().string()});
  ASSERT_TRUE(created.ok) << created.error;
  const std::uint16_t first_port = port();
  const ProcessOutput wrote = ssh_when_up(first_port, "echo kept-$HOSTNAME > ~/kept.txt");
  ASSERT_TRUE(wrote.success()) << wrote.err;

  auto stopped = action("stop");
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(status(), "exited");

  std::uint16_t serving_port = first_port;
  {
    // Another program takes the port while the sandbox is down.
    // The sandbox's readiness connections may leave TIME_WAIT entries on it.
    const testing::Listener holder(first_port, true);
    ASSERT_TRUE(holder.ok());
    auto started = action("start");
    ASSERT_TRUE(started.ok) << started.error;
    EXPECT_EQ(status(), "running");
    serving_port = port();
    EXPECT_NE(serving_port, first_port);
    EXPECT_GE(serving_port, 20000);
    EXPECT_LE(serving_port, 29999);
  }
  // The home volume came along: the file written before is there.
  const ProcessOutput read = ssh_when_up(serving_port, "cat ~/kept.txt");
  ASSERT_TRUE(read.success()) << read.err;
  EXPECT_EQ(read.out, "kept-" + name_ + "\n");
  // No backup container is left.
  EXPECT_THAT(engine({"ps", "-a", "--format", "{{.Names}}"}).out, Not(HasSubstr(name_ + "-preheal-")));

  auto restarted = action("restart");
  ASSERT_TRUE(restarted.ok) << restarted.error;
  EXPECT_EQ(status(), "running");

  const auto removed = driver_call("remove_vm", {{"name", name_}});
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_EQ(removed.value, nullptr);
  EXPECT_FALSE(engine({"inspect", "--type=container", name_}).success());
  for (const std::string& volume : {"dorvex-halvik-home-" + name_, "dorvex-halvik-sshkeys-" + name_}) {
    EXPECT_FALSE(engine({"volume", "inspect", volume}).success()) << volume;
  }
  const auto state = testing::read_file(*platform::app_data_dir() / "state.json");
  EXPECT_THAT(state, Not(HasSubstr("\"" + name_ + "\"")));
  EXPECT_THAT(testing::read_file(std::filesystem::path(std::getenv("HOME")) / ".ssh" / "config"),
              Not(HasSubstr(name_)));
}

}  // namespace
}  // namespace dorvex
