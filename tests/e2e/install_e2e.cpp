// Creating sandboxes through the dispatcher on the real engine, and logging
// in to one through the Host alias it wrote, as the IDE does.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/sandbox_create.h"
#include "platform/process.h"
#include "support/e2e.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using testing::driver_call;
using testing::engine;

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"Dockerfile", "entrypoint.sh"}) {
      std::filesystem::copy_file(std::filesystem::path(DORVEX_RESOURCE_DIR) / f, resources_ / f);
    }
  }
  void TearDown() override {
    for (const auto& name : made_) testing::remove_container(name, true);
  }

  static nlohmann::json install_args(const std::string& name) {
    return {{"opts", {{"vm_name", name}, {"key_name", "dorvex_halvik"}}}};
  }
  testing::DriverAnswer install(const std::string& name) {
    made_.push_back(name);
    return driver_call("install_vm", install_args(name), {"--resource-dir", resources_.path().string()});
  }
  // Creations sent together to one driver process. Two threads may call
  // it at once: each name is noted for the clean-up under the mutex, or one
  // of them could be lost and its sandbox left behind.
  std::vector<testing::DriverAnswer> install_together(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, nlohmann::json>> calls;
    for (const auto& name : names) {
      {
        const std::lock_guard lock(made_mutex_);
        made_.push_back(name);
      }
      calls.emplace_back("install_vm", install_args(name));
    }
    return testing::driver_calls(calls, {"--resource-dir", resources_.path().string()});
  }
  std::string image_id() {
    return std::string(engine({"image", "inspect", "--format", "{{.Id}}", "dorvex-halvik:local"}).out);
  }
  std::string image_label() {
    return engine({"image", "inspect", "--format", "{{ index .Config.Labels \"us.brenmoor.dorvex.template\" }}",
                   "dorvex-halvik:local"})
        .out;
  }
  std::string template_id() {
    return *template_hash(resources_ / "Dockerfile", resources_ / "entrypoint.sh");
  }

  ProcessOutput ssh(const std::string& alias, const std::string& command) {
    return testing::ssh_through_alias(alias, command);
  }

  testing::TempDir resources_{"e2e-resources"};
  std::mutex made_mutex_;
  std::vector<std::string> made_;
};

TEST_F(Install, CreatesASandboxThatAcceptsAnSshLoginThroughItsAlias) {
  const std::string first = testing::unique_name("e2e-inst");
  const auto created = install(first);
  ASSERT_TRUE(created.ok) << created.error;
  EXPECT_EQ(created.value, "127.0.0.1");
  EXPECT_EQ(image_label(), template_id() + "\n");

  const ProcessOutput login = ssh(first, "whoami && echo \"$HOME\"");
  ASSERT_TRUE(login.success()) << login.err;
  EXPECT_EQ(login.out, "ubuntu\n/home/ubuntu\n");

  // It is listed, running, with the key and alias stored for it.
  const auto listed = driver_call("list_vms");
  ASSERT_TRUE(listed.ok) << listed.error;
  bool found = false;
  for (const auto& e : listed.value) {
    if (e["vm_name"] != first) continue;
    found = true;
    EXPECT_EQ(e["last_ip"], "127.0.0.1");
    EXPECT_EQ(e["key_path"], std::string(std::getenv("HOME")) + "/dorvex_halvik");
  }
  EXPECT_TRUE(found) << listed.raw;

  // The same name again, and a name against the rule.
  EXPECT_EQ(install(first).error, "Đã có sandbox tên \"" + first + "\". Vui lòng chọn tên khác.");
  EXPECT_EQ(install("bad name").error,
            "Tên sandbox không hợp lệ. Chỉ dùng chữ, số, dấu gạch dưới (_), gạch nối (-) và dấu chấm (.); không có "
            "khoảng trắng.");
}

TEST_F(Install, RebuildsTheImageOnlyWhenTheBuildFilesChange) {
  const std::string a = testing::unique_name("e2e-inst");
  ASSERT_TRUE(install(a).ok);
  const std::string built = image_id();

  const std::string b = testing::unique_name("e2e-inst");
  const auto second = install(b);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(image_id(), built) << "a second creation must not rebuild the image";

  testing::write_file(resources_ / "Dockerfile",
                      testing::read_file(resources_ / "Dockerfile") + "# " + testing::unique_name("changed") + "\n");
  const std::string c = testing::unique_name("e2e-inst");
  const auto third = install(c);
  ASSERT_TRUE(third.ok) << third.error;
  EXPECT_NE(image_id(), built);
  EXPECT_EQ(image_label(), template_id() + "\n");
  EXPECT_TRUE(ssh(c, "true").success());
}

// A home whose .ssh is a plain file, a data folder that is a plain file: the
// creation is refused before the engine makes anything, naming the file.
TEST_F(Install, AFileThatCannotBeWrittenIsRefusedBeforeAnythingIsMade) {
  struct Case {
    const char* what;
    const char* plain_file;  // under the home
    const char* named;
  };
  for (const Case& c : {Case{"plain .ssh", ".ssh", "/.ssh/config"},
                        Case{"plain data folder", "data/us.brenmoor.dorvex", "/data/us.brenmoor.dorvex/state.json"}}) {
    SCOPED_TRACE(c.what);
    const testing::TempDir home("e2e-home");
    std::filesystem::create_directories((home.path() / c.plain_file).parent_path());
    testing::write_file(home.path() / c.plain_file, "x");
    const std::string name = testing::unique_name("e2e-refused");
    made_.push_back(name);
    const auto answer = testing::driver_call_via(
        {"/usr/bin/env", "HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home.path() / "data").string()},
        "install_vm", install_args(name));
    ASSERT_FALSE(answer.ok);
    EXPECT_THAT(answer.error, ::testing::HasSubstr("không ghi được " + home.path().string() + c.named + " ("));
    EXPECT_THAT(answer.error, ::testing::HasSubstr(" is not a folder"));
    EXPECT_FALSE(engine({"container", "inspect", name}).success()) << "a container was left";
    EXPECT_THAT(engine({"volume", "ls", "--format", "{{.Name}}"}).out, ::testing::Not(::testing::HasSubstr(name)));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "dorvex_halvik"));
  }
}

// Two instances of the program at once (two driver processes sharing HOME),
// one of them creating two sandboxes at once, on a fresh key pair: every
// creation succeeds and reaches the state file and the SSH configuration.
TEST_F(Install, CreationsAtOnceInTwoProcessesAllReachBothFiles) {
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) names.push_back(testing::unique_name("e2e-many"));
  std::vector<testing::DriverAnswer> first, second;
  {
    std::thread a([&] { first = install_together({names[0], names[1]}); });
    std::thread b([&] { second = install_together({names[2]}); });
    a.join();
    b.join();
  }
  first.insert(first.end(), second.begin(), second.end());
  for (const auto& answer : first) ASSERT_TRUE(answer.ok) << answer.error;

  const std::string home = std::getenv("HOME");
  const std::string config = testing::read_file(home + "/.ssh/config");
  const auto state = nlohmann::json::parse(
      testing::read_file(std::string(std::getenv("XDG_DATA_HOME")) + "/us.brenmoor.dorvex/state.json"));
  for (const auto& name : names) {
    EXPECT_NE(config.find("Host " + name + "\n"), std::string::npos) << name;
    int records = 0;
    for (const auto& vm : state["vms"]) records += vm["vm_name"] == name;
    EXPECT_EQ(records, 1) << name;
  }
  EXPECT_TRUE(ssh(names[2], "true").success());
}

}  // namespace
}  // namespace dorvex
