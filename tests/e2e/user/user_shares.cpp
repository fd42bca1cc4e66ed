// The program as an ordinary desktop user runs it (tests/e2e/as-user): a
// rootless Podman, or Docker Engine reached through the user's group. A
// shared folder works both ways: what the sandbox user makes there over
// `ssh <alias>` belongs to the host user, who reads, changes and removes
// it, and the reverse. Two sandboxes reach neither each other nor the
// host's loopback. Then which engine the program takes, and what it says,
// when the docker CLI's engine does not answer this user.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/share_rights.h"
#include "support/sandbox_reach.h"
#include "support/ssh_greeter.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using testing::driver_call;
using testing::driver_call_via;
using testing::ssh_through_alias;

std::string e2e_tmp() {
  const char* tmp = std::getenv("E2E_TMP");
  if (!tmp) throw std::runtime_error("run through tests/e2e/as-user");
  return tmp;
}

class AsUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::getuid() == 0) GTEST_SKIP() << "this program is for an ordinary user (tests/e2e/as-user)";
  }
  void TearDown() override {
    for (const auto& name : {name_, other_}) {
      if (name.empty()) continue;
      testing::remove_container(name, true);
      testing::remove_heal_images(name);
    }
  }
  std::string name_;
  std::string other_;
};

TEST_F(AsUser, ASharedFolderWorksBothWaysAndBelongsToTheHostUser) {
  // With Podman, the machine's genuine docker CLI does not answer this
  // user: the program takes the Podman that does.
  const auto report = driver_call("preflight");
  ASSERT_TRUE(report.ok) << report.error;
  EXPECT_EQ(report.value["runtime"], testing::engine_cli()) << report.raw;

  name_ = testing::unique_name("e2e-user");
  const auto created = driver_call("install_vm", {{"opts", {{"vm_name", name_}, {"key_name", "dorvex_halvik"}}}});
  ASSERT_TRUE(created.ok) << created.error << "\n" << created.diagnostics;

  const fs::path share = fs::path(e2e_tmp()) / "share";
  fs::create_directories(share);
  const auto added = driver_call("add_shared_folder", {{"name", name_}, {"hostPath", share.string()},
                                                       {"vmPath", "/home/ubuntu/share"}});
  ASSERT_TRUE(added.ok) << added.error << "\n" << added.diagnostics;

  // Inside, as the sandbox user over the alias: it writes a new file and a
  // folder, and reads, changes and removes what the host user made.
  testing::write_file(share / "from-host", "host\n");
  const auto inside = ssh_through_alias(
      name_, "set -e; cd ~/share; whoami; echo sandbox > from-sandbox; mkdir made-inside; "
             "echo made > made-inside/file; cat from-host; echo changed >> from-host; cat from-host; "
             "cp from-host copy-of-host; rm from-host");
  ASSERT_TRUE(inside.success()) << inside.err;
  EXPECT_EQ(inside.out, "ubuntu\nhost\nhost\nchanged\n");
  EXPECT_FALSE(fs::exists(share / "from-host"));

  // On the host, everything the sandbox made is the host user's.
  for (const char* made : {"from-sandbox", "made-inside", "made-inside/file", "copy-of-host"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((share / made).c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_uid, ::getuid()) << made;
    EXPECT_EQ(st.st_gid, ::getgid()) << made;
  }
  EXPECT_EQ(testing::read_file(share / "from-sandbox"), "sandbox\n");
  testing::write_file(share / "from-sandbox", "edited on the host\n");
  EXPECT_EQ(testing::read_file(share / "copy-of-host"), "host\nchanged\n");

  // The sandbox sees the host's change; the host removes what the sandbox made.
  const auto seen = ssh_through_alias(name_, "cat ~/share/from-sandbox");
  ASSERT_TRUE(seen.success()) << seen.err;
  EXPECT_EQ(seen.out, "edited on the host\n");
  std::error_code ec;
  EXPECT_EQ(fs::remove_all(share / "made-inside", ec), 2u) << ec.message();
  EXPECT_TRUE(fs::remove(share / "from-sandbox"));
  EXPECT_TRUE(fs::remove(share / "copy-of-host"));
  EXPECT_TRUE(fs::is_empty(share));

  // The container's root (this user under rootless Podman, root under
  // Docker) leaves nothing in the share that another local user could run
  // with its rights, nor a device node.
  const auto hostile = testing::try_to_leave_rights(name_, "/home/ubuntu/share");
  ASSERT_TRUE(hostile.success()) << hostile.err;
  EXPECT_TRUE(fs::exists(share / "rootsh"));
  EXPECT_EQ(testing::rights_left_in(share), std::vector<std::string>{}) << hostile.err;
  for (const auto& entry : fs::directory_iterator(share)) fs::remove(entry.path());

  // The sandbox user's home is its own, also after the recreation the share made.
  const auto home = ssh_through_alias(name_, "touch ~/.in-home && stat -c %U ~ ~/.ssh ~/.in-home");
  ASSERT_TRUE(home.success()) << home.err;
  EXPECT_EQ(home.out, "ubuntu\nubuntu\nubuntu\n");

  // A second sandbox: each is held in its own network.
  other_ = testing::unique_name("e2e-user");
  const auto second = driver_call("install_vm", {{"opts", {{"vm_name", other_}, {"key_name", "dorvex_halvik"}}}});
  ASSERT_TRUE(second.ok) << second.error << "\n" << second.diagnostics;
  {
    const testing::Greeter loopback("HOST-ONLY\r\n");
    const testing::Greeter outward("OUT\r\n", true);
    testing::expect_held_in(name_, other_, loopback.port(), outward.port());
    testing::expect_held_in(other_, name_, loopback.port(), outward.port());
    EXPECT_EQ(loopback.connections(), 0);
  }

  for (const auto& name : {name_, other_}) {
    const auto removed = driver_call("remove_vm", {{"name", name}});
    EXPECT_TRUE(removed.ok) << removed.error;
  }
}

// The driver with some variables set, as a program started with them.
testing::DriverAnswer call_with(const std::vector<std::string>& env, const std::string& cmd,
                                const nlohmann::json& args = nlohmann::json::object()) {
  std::vector<std::string> wrapper = {"/usr/bin/env"};
  wrapper.insert(wrapper.end(), env.begin(), env.end());
  return driver_call_via(wrapper, cmd, args);
}

// A docker CLI whose engine does not answer this user, beside a Podman that
// answers: Podman. Where Podman does not answer either, Docker, with what
// is wrong: a socket that refuses the user is not an engine to start, and
// there is no Docker Desktop to open.
TEST_F(AsUser, TheDockerCliThatDoesNotAnswerGivesWayAndARefusalIsSaid) {
  const std::string tmp = e2e_tmp();
  // A folder this user may not enter (tests/e2e/as-user made it): connecting
  // to a socket in it is refused as a socket of another group is.
  const std::string refusing = "DOCKER_HOST=unix://" + tmp + "/refusing/docker.sock";
  const std::string down = "DOCKER_HOST=unix://" + tmp + "/no-such.sock";
  const std::string podman_broken = "CONTAINERS_CONF=" + tmp + "/broken-containers.conf";
  testing::write_file(tmp + "/broken-containers.conf", "[engine\nthis is not TOML\n");

  for (const auto& docker_env : {down, refusing}) {
    const auto report = call_with({docker_env}, "preflight");
    ASSERT_TRUE(report.ok) << report.error;
    EXPECT_EQ(report.value["runtime"], "podman") << docker_env;
    EXPECT_EQ(report.value["docker"].get<std::string>().rfind("Podman ", 0), 0u) << report.raw;
  }
  const auto answering = driver_call("preflight");
  ASSERT_TRUE(answering.ok) << answering.error;
  EXPECT_EQ(answering.value["runtime"], "docker");
  EXPECT_EQ(answering.value["docker"].get<std::string>().rfind("Docker ", 0), 0u) << answering.raw;

  const auto refused = call_with({refusing, podman_broken}, "preflight");
  ASSERT_TRUE(refused.ok) << refused.error;
  EXPECT_EQ(refused.value["runtime"], "docker") << refused.raw;
  EXPECT_TRUE(refused.value["docker"].is_null()) << refused.raw;
  EXPECT_EQ(refused.value["engine_refused"], true) << refused.raw;
  EXPECT_EQ(refused.value["docker_desktop"], false) << refused.raw;
  const std::string refusal =
      "Docker từ chối tài khoản này (không có quyền dùng socket của Docker). Hãy thêm tài khoản vào nhóm docker "
      "(sudo usermod -aG docker $USER), đăng xuất rồi đăng nhập lại.";
  EXPECT_EQ(call_with({refusing, podman_broken}, "start_docker_desktop").error, refusal);
  EXPECT_EQ(call_with({refusing, podman_broken}, "install_vm",
                      {{"opts", {{"vm_name", "e2e-refused"}, {"key_name", "dorvex_halvik"}}}})
                .error,
            refusal);

  const auto stopped = call_with({down, podman_broken}, "preflight");
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_EQ(stopped.value["engine_refused"], false) << stopped.raw;
  EXPECT_EQ(call_with({down, podman_broken}, "start_docker_desktop").error,
            "Docker chưa chạy và máy này không có Docker Desktop để mở. Hãy khởi động dịch vụ Docker (sudo "
            "systemctl start docker) rồi thử lại.");
}

}  // namespace
}  // namespace dorvex
