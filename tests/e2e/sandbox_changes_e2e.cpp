// Shared folders, re-authorization and rename on one real sandbox, driven
// through the dispatcher and checked over SSH through the Host alias; and a
// share change whose program is killed half-way (its engine call held
// through tests/e2e/held-engine).
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/held_call.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using ::testing::HasSubstr;
using testing::driver_call;
using testing::backups_of;
using testing::engine;
using testing::ssh_through_alias;

class SandboxChanges : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& name : names_) {
      for (const auto& backup : backups_of(name)) testing::remove_container(backup);
      testing::remove_container(name, true);
      testing::remove_heal_images(name);
    }
  }

  std::string home() const { return std::getenv("HOME"); }
  std::string status(const std::string& name) {
    return engine({"inspect", "--format", "{{.State.Status}}", name}).out;
  }
  // A host folder the sandbox user may read and write (the tests run as
  // root, the sandbox user is not).
  std::filesystem::path shared_dir(testing::TempDir& dir, const std::string& file) {
    testing::write_file(dir / file, "from the host\n");
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    return dir.path();
  }
  testing::DriverAnswer add(const std::string& name, const std::filesystem::path& host) {
    return driver_call("add_shared_folder", {{"name", name}, {"hostPath", host.string()}, {"vmPath", nullptr}});
  }
  // Logs in once the sandbox's SSH server answers (it may just have started).
  ProcessOutput ssh_when_up(const std::string& alias, const std::string& command) {
    return testing::ssh_through_alias_when_up(alias, command);
  }
  std::vector<std::string> volumes_of(const std::string& name) {
    std::vector<std::string> out;
    for (const char* kind : {"home", "sshkeys"}) {
      const std::string volume = std::string("dorvex-halvik-") + kind + "-" + name;
      if (engine({"volume", "inspect", volume}).success()) out.push_back(volume);
    }
    return out;
  }

  std::vector<std::string> names_;
  testing::TempDir one_{"e2e-share-one"};
  testing::TempDir two_{"e2e-share-two"};
};

TEST_F(SandboxChanges, SharesKeysAndARenameOnOneSandbox) {
  const std::string name = testing::unique_name("e2e-chg");
  const std::string renamed = testing::unique_name("e2e-chg");
  names_ = {name, renamed};
  const auto created = driver_call("install_vm", {{"opts", {{"vm_name", name}, {"key_name", "dorvex_halvik"}}}});
  ASSERT_TRUE(created.ok) << created.error;

  // A stopped sandbox gets the folder and runs again.
  ASSERT_TRUE(engine({"stop", name}).success());
  const auto one = shared_dir(one_, "hello.txt");
  const std::string one_mount = "/home/ubuntu/" + one.filename().string();
  const auto added = add(name, one);
  ASSERT_TRUE(added.ok) << added.error;
  // The folder's keys in their order.
  EXPECT_EQ(added.value.dump(), nlohmann::ordered_json({{"host_path", one.string()}, {"vm_path", one_mount}}).dump());
  EXPECT_EQ(status(name), "running\n");

  // A home file from before the rename; the host's file is at the mount
  // point, and what the sandbox writes there lands on the host.
  auto login = ssh_when_up(name, "echo kept > ~/kept.txt");
  ASSERT_TRUE(login.success()) << login.err;
  const auto two = shared_dir(two_, "two.txt");
  const std::string two_mount = "/home/ubuntu/" + two.filename().string();
  login = ssh_through_alias(name, "cat " + one_mount + "/hello.txt && echo back > " + one_mount + "/from-sandbox.txt");
  ASSERT_TRUE(login.success()) << login.err;
  EXPECT_EQ(login.out, "from the host\n");
  EXPECT_EQ(testing::read_file(one / "from-sandbox.txt"), "back\n");
  ASSERT_TRUE(add(name, two).ok);

  // Re-authorized twice with the same key: each key line once, and ssh logs in.
  for (int i = 0; i < 2; ++i) {
    const auto again = driver_call("reauthorize_vm", {{"name", name}});
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_TRUE(again.value.is_null()) << again.raw;
  }
  const std::string key = testing::read_file(home() + "/dorvex_halvik.pub");
  login = ssh_through_alias(name, "cat ~/.ssh/authorized_keys");
  ASSERT_TRUE(login.success()) << login.err;
  EXPECT_EQ(login.out, key);

  // A link the sandbox user planted on the key file never makes root touch its target.
  const auto as_user = [&](const std::string& script) {
    return engine({"exec", "-u", "ubuntu", name, "bash", "-c", script});
  };
  const std::string shadow_before = engine({"exec", name, "stat", "-c", "%U:%G %a", "/etc/shadow"}).out;
  ASSERT_TRUE(as_user("mv ~/.ssh/authorized_keys ~/.ssh/keys && ln -s /etc/shadow ~/.ssh/authorized_keys").success());
  const auto refused = driver_call("reauthorize_vm", {{"name", name}});
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.error, HasSubstr("không thể cập nhật /home/ubuntu/.ssh/authorized_keys: "));
  EXPECT_EQ(engine({"exec", name, "stat", "-c", "%U:%G %a", "/etc/shadow"}).out, shadow_before);
  ASSERT_TRUE(as_user("rm ~/.ssh/authorized_keys && mv ~/.ssh/keys ~/.ssh/authorized_keys").success());

  // Renamed, with blanks around the new name: the new alias logs in, the old
  // one is gone, the user's own entries stay byte for byte.
  const std::string config = home() + "/.ssh/config";
  const std::string before = "# mine\nHost mine-first\n  HostName example.org\n\n";
  const std::string after = "Host mine-last\n\tUser me\n";
  testing::write_file(config, before + testing::read_file(config) + after);
  const auto moved = driver_call("rename_vm", {{"name", name}, {"newName", "  " + renamed + "\t"}});
  ASSERT_TRUE(moved.ok) << moved.error;
  const std::string rewritten = testing::read_file(config);
  EXPECT_EQ(rewritten.rfind("Host " + renamed + "\n", 0), 0u) << "the program's blocks come first: " << rewritten;
  EXPECT_THAT(rewritten, HasSubstr(before + after)) << "the user's lines stay byte for byte";
  EXPECT_THAT(rewritten, HasSubstr("Host " + renamed + "\n"));
  EXPECT_THAT(rewritten, ::testing::Not(HasSubstr("Host " + name + "\n")));
  login = ssh_through_alias(renamed, "cat ~/kept.txt");
  ASSERT_TRUE(login.success()) << login.err;
  EXPECT_EQ(login.out, "kept\n");

  // A recreation after the rename (a share taken away) keeps the home
  // folder; the other share stays.
  const auto removed = driver_call("remove_shared_folder", {{"name", renamed}, {"vmPath", one_mount}});
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_TRUE(removed.value.is_null()) << removed.raw;
  login = ssh_through_alias(renamed, "cat ~/kept.txt " + two_mount + "/two.txt; mountpoint -q " + one_mount +
                                         " || echo unmounted");
  ASSERT_TRUE(login.success()) << login.err;
  EXPECT_EQ(login.out, "kept\nfrom the host\nunmounted\n");

  // Removed, it leaves no volume under either name.
  const auto gone = driver_call("remove_vm", {{"name", renamed}});
  ASSERT_TRUE(gone.ok) << gone.error;
  EXPECT_THAT(volumes_of(name), ::testing::IsEmpty());
  EXPECT_THAT(volumes_of(renamed), ::testing::IsEmpty());
}

// The program killed (SIGKILL) while a share change creates the new
// container: the sandbox then exists only as its backup. A second
// instance's pass meanwhile leaves it alone; once the program is dead, the
// next pass gives the sandbox its name back, and its alias reaches its files.
TEST_F(SandboxChanges, AShareChangeKilledHalfWayIsPutRightByTheNextPass) {
  if (::geteuid() != 0) GTEST_SKIP() << "holding an engine call needs a private mount namespace (root)";
  const std::string name = testing::unique_name("e2e-kil");
  names_ = {name};
  const auto created = driver_call("install_vm", {{"opts", {{"vm_name", name}, {"key_name", "dorvex_halvik"}}}});
  ASSERT_TRUE(created.ok) << created.error;
  auto login = ssh_when_up(name, "echo kept > ~/kept.txt");
  ASSERT_TRUE(login.success()) << login.err;
  const std::string config = home() + "/.ssh/config";

  {
    testing::HeldCall call({"create", "--name", name}, "add_shared_folder",
                           {{"name", name}, {"hostPath", shared_dir(one_, "hello.txt").string()}, {"vmPath", nullptr}});
    const auto held = call.held();
    ASSERT_TRUE(held) << "the new container's create was not reached";
    const auto backups = backups_of(name);
    ASSERT_EQ(backups.size(), 1u);
    const std::string backup_id = engine({"inspect", "--format", "{{.Id}}", backups[0]}).out;

    const auto during = driver_call("sync_now");
    ASSERT_TRUE(during.ok) << during.error;
    EXPECT_EQ(backups_of(name), backups);
    EXPECT_EQ(engine({"inspect", "--format", "{{.Id}}", backups[0]}).out, backup_id);
    EXPECT_THAT(testing::read_file(config), ::testing::Not(HasSubstr("preheal")));

    call.kill_at_held_call();
    EXPECT_ANY_THROW(call.answer()) << "the killed driver answered";
  }
  const auto after = driver_call("sync_now");
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_THAT(backups_of(name), ::testing::IsEmpty());
  EXPECT_EQ(status(name), "running\n");
  EXPECT_THAT(testing::read_file(config), ::testing::Not(HasSubstr("preheal")));
  login = ssh_when_up(name, "cat ~/kept.txt");
  ASSERT_TRUE(login.success()) << login.err;
  EXPECT_EQ(login.out, "kept\n");
}

}  // namespace
}  // namespace dorvex
