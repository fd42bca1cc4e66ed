// A shared folder is the folder the user chose: a sandbox whose user writes
// what it likes in its shares (links included) cannot make the program
// mount another host folder. The sandbox's part is done with the engine's
// `exec` as the sandbox user; a step of a recreation is held by running the
// driver through tests/e2e/held-engine.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/held_call.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;
using testing::driver_call;
using testing::engine;
using testing::HeldCall;
namespace fs = std::filesystem;

constexpr const char* kSandboxUser = "ubuntu";

// The container's ID and state word, as the engine reports them.
std::string id_and_state(const std::string& name) {
  return engine({"inspect", "--type=container", "--format", "{{.Id}} {{.State.Status}}", name}).out;
}

// Whether the container sees the path (as root inside).
bool sees(const std::string& container, const std::string& path) {
  return engine({"exec", container, "test", "-e", path}).success();
}

class ChosenShares : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "holding an engine call needs a private mount namespace (root)";
    // The folders belong to the sandbox user, as a desktop user's would.
    for (const char* d : {"p/project", "q/outer", "r/outer/inner", "s/fresh", "target"}) fs::create_directories(root_ / d);
    testing::write_file(root_ / "r" / "outer" / "r-marker", "r\n");
    testing::write_file(root_ / "target" / "secret", "the host's\n");
    fs::permissions(host_.path(), fs::perms::all);
    ASSERT_EQ(::chown(root_.c_str(), 1000, 1000), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      ASSERT_EQ(::chown(entry.path().c_str(), 1000, 1000), 0) << entry.path();
    }
  }
  void TearDown() override {
    if (::geteuid() != 0) return;
    for (const auto& name : {holder_, users_own_}) testing::remove_container(name);
    for (const auto& backup : testing::backups_of(sandbox_)) testing::remove_container(backup);
    testing::remove_container(sandbox_, true);
    testing::remove_heal_images(sandbox_);
  }

  std::string path(const std::string& relative) const { return (root_ / relative).string(); }
  testing::DriverAnswer add(const std::string& host, const json& vm_path = nullptr) {
    return driver_call("add_shared_folder", {{"name", sandbox_}, {"hostPath", host}, {"vmPath", vm_path}});
  }
  // `sh -c script` in the container as the sandbox user, the values as $1...
  ProcessOutput as_sandbox_user(const std::string& container, const std::string& script,
                                const std::vector<std::string>& values) {
    std::vector<std::string> args = {"exec", "--user", kSandboxUser, container, "sh", "-c", script, "sh"};
    args.insert(args.end(), values.begin(), values.end());
    return engine(args);
  }
  json stored_mounts() const {
    const json state = json::parse(testing::read_file(std::string(std::getenv("XDG_DATA_HOME")) +
                                                      "/us.brenmoor.dorvex/state.json"));
    for (const auto& vm : state["vms"]) {
      if (vm["vm_name"] == sandbox_) return vm["mounts"];
    }
    return json();
  }

  testing::TempDir host_{"e2e-chosen"};
  const fs::path root_ = fs::canonical(host_.path()) / "shares";
  const std::string sandbox_ = testing::unique_name("e2e-chs");
  const std::string holder_ = testing::unique_name("e2e-chs");
  const std::string users_own_ = testing::unique_name("e2e-chs");
};

TEST_F(ChosenShares, NoSandboxSteersAShareToAnotherHostFolder) {
  const auto created =
      driver_call("install_vm", {{"opts", {{"vm_name", sandbox_}, {"key_name", "dorvex_halvik"}}}});
  ASSERT_TRUE(created.ok) << created.error;
  const std::string secret = "/secret";

  // Another sandbox's user plants a link to a host folder in its share; the
  // path through it, shared into this sandbox, led to that host folder.
  ASSERT_TRUE(engine({"run", "-d", "--name", holder_, "--label", "us.brenmoor.dorvex=1", "-v",
                      path("p/project") + ":/home/ubuntu/project", "dorvex-halvik:local"})
                  .success());
  const auto planted = as_sandbox_user(holder_, "ln -s \"$1\" /home/ubuntu/project/vendor", {path("target")});
  ASSERT_TRUE(planted.success()) << planted.err;
  const auto steered = add(path("p/project/vendor"));
  EXPECT_FALSE(steered.ok);
  EXPECT_THAT(steered.error, HasSubstr("đi qua liên kết \"" + path("p/project/vendor") + "\" nằm trong thư mục \"" +
                                       path("p/project") + "\" đã được chia sẻ vào sandbox \"" + holder_ + "\""));
  EXPECT_FALSE(sees(sandbox_, "/home/ubuntu/vendor" + secret)) << "the link's target is mounted";

  // A user's own container is refused as such.
  ASSERT_TRUE(engine({"create", "--name", users_own_, "dorvex-halvik:local"}).success());
  const auto theirs = driver_call("remove_shared_folder", {{"name", users_own_}, {"vmPath", "/x"}});
  EXPECT_EQ(theirs.error, "Container \"" + users_own_ +
                              "\" không phải là sandbox của Dorvex Halvik Sandbox (không có nhãn "
                              "us.brenmoor.dorvex=1); chương trình không thao tác trên nó.");

  // Two folders named alike share one mount point: the second replaces the
  // first in the container, and in the record.
  const std::string mount = "/home/ubuntu/outer";
  for (const char* outer : {"q/outer", "r/outer"}) {
    const auto added = add(path(outer));
    ASSERT_TRUE(added.ok) << added.error;
    ASSERT_EQ(added.value["vm_path"], mount);
  }
  EXPECT_EQ(stored_mounts(), json::array({{{"host_path", path("r/outer")}, {"vm_path", mount}}}));
  ASSERT_TRUE(sees(sandbox_, mount + "/r-marker"));

  // A folder inside the share on the same mount point: the old container
  // still holds the outer folder while its recreation runs, and swaps the
  // inner one for a link before the new container starts.
  {
    HeldCall call({"stop", sandbox_ + "-preheal-*"}, "add_shared_folder",
                  {{"name", sandbox_}, {"hostPath", path("r/outer/inner")}, {"vmPath", mount}});
    if (const auto held = call.held()) {
      const auto swapped =
          as_sandbox_user(held->at(1), "rm -rf \"$1/inner\" && ln -s \"$2\" \"$1/inner\"", {mount, path("target")});
      EXPECT_TRUE(swapped.success()) << swapped.err;
    }
    const auto answer = call.answer();
    EXPECT_FALSE(answer.ok);
    EXPECT_THAT(answer.error, HasSubstr("\"" + path("r/outer") + "\" đã được chia sẻ vào sandbox \"" + sandbox_ +
                                        "\" (tại \"" + mount + "\")"));
  }
  EXPECT_FALSE(sees(sandbox_, mount + secret)) << "the link's target is mounted";
  EXPECT_TRUE(sees(sandbox_, mount + "/r-marker"));

  // The engine resolves each folder again at the new container's start: one
  // swapped for a link just before it is found, and the old container is
  // back.
  const std::string before = id_and_state(sandbox_);
  ASSERT_THAT(before, ::testing::EndsWith(" running\n"));
  {
    HeldCall call({"start", sandbox_}, "add_shared_folder", {{"name", sandbox_}, {"hostPath", path("s/fresh")}});
    ASSERT_TRUE(call.held()) << "the new container's start was not reached";
    fs::rename(root_ / "s" / "fresh", root_ / "s" / "fresh.old");
    fs::create_directory_symlink(root_ / "target", root_ / "s" / "fresh");
    const auto answer = call.answer();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "Thư mục chia sẻ \"" + path("s/fresh") +
                                "\" (tại \"/home/ubuntu/fresh\") đã bị thay bằng một thư mục khác hoặc một liên kết "
                                "trong lúc sandbox được tạo lại; sandbox được trả về như trước.");
  }
  EXPECT_EQ(id_and_state(sandbox_), before) << "the old container is not back and running";
  EXPECT_FALSE(sees(sandbox_, "/home/ubuntu/fresh" + secret)) << "the link's target is mounted";
  EXPECT_EQ(stored_mounts(), json::array({{{"host_path", path("r/outer")}, {"vm_path", mount}}}));
}

}  // namespace
}  // namespace dorvex
