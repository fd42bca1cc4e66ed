// One sandbox's commands never reach another sandbox's container, volumes,
// network, record or Host block, nor does the sandbox itself reach its
// neighbour or the host's loopback; shared folders never nest, and nothing
// the sandbox does inside hands a host user rights through one. Driven
// through the dispatcher, checked with the engine's own CLI.
#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "support/e2e.h"
#include "support/share_rights.h"
#include "support/sandbox_reach.h"
#include "support/ssh_greeter.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using nlohmann::json;
using testing::driver_call;
using testing::engine;

json inspect(const std::string& name) {
  const auto out = engine({"inspect", "--type=container", name});
  if (!out.success()) return json();
  return json::parse(out.out).at(0);
}

std::vector<std::string> named_volumes(const json& container) {
  std::vector<std::string> out;
  if (!container.is_object()) return out;
  for (const auto& m : container.value("Mounts", json::array())) {
    if (m.value("Type", "") == "volume") out.push_back(m.value("Name", ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string network_of(const json& container) {
  if (!container.is_object()) return {};
  const json networks = container["NetworkSettings"].value("Networks", json::object());
  return networks.size() == 1 ? networks.begin().key() : std::string();
}

std::set<std::string> all_networks() {
  std::set<std::string> out;
  const std::string listing = engine({"network", "ls", "--format", "{{.Name}}"}).out;
  for (auto line : text::lines(listing)) {
    if (!text::trim(line).empty()) out.emplace(text::trim(line));
  }
  return out;
}

std::set<std::string> all_volumes() {
  std::set<std::string> out;
  const std::string listing = engine({"volume", "ls", "--format", "{{.Name}}"}).out;
  for (auto line : text::lines(listing)) {
    if (!text::trim(line).empty()) out.emplace(text::trim(line));
  }
  return out;
}

class Isolation : public ::testing::Test {
 protected:
  // Removes what the test made: its containers, then, by their exact
  // names, the volumes they mounted.
  void TearDown() override {
    std::set<std::string> volumes;
    for (const auto& name : names_) {
      for (const auto& v : named_volumes(inspect(name))) volumes.insert(v);
      testing::remove_container(name);
      testing::remove_heal_images(name);
    }
    const auto present = all_volumes();
    for (const auto& v : volumes) {
      if (present.count(v)) engine({"volume", "rm", v});
    }
  }
  std::string config() const { return testing::read_file(std::string(std::getenv("HOME")) + "/.ssh/config"); }
  std::string state() const {
    return testing::read_file(std::string(std::getenv("XDG_DATA_HOME")) + "/us.brenmoor.dorvex/state.json");
  }
  testing::DriverAnswer install(const std::string& name) {
    names_.push_back(name);
    return driver_call("install_vm", {{"opts", {{"vm_name", name}, {"key_name", "dorvex_halvik"}}}});
  }
  // The other sandbox as it stands, to compare after each step.
  struct Snapshot {
    json container;
    std::string config;
    std::string state;
  };
  Snapshot snapshot(const std::string& name) { return {inspect(name), config(), state()}; }
  void expect_as_before(const Snapshot& s, const std::string& step) {
    const json now = inspect(s.container.value("Name", "").substr(s.container.value("Name", "")[0] == '/'));
    ASSERT_FALSE(now.is_null()) << step << ": the other sandbox is gone";
    EXPECT_EQ(now.value("Id", ""), s.container.value("Id", "")) << step;
    EXPECT_EQ(now["State"].value("Status", ""), s.container["State"].value("Status", "")) << step;
    const auto present = all_volumes();
    for (const auto& v : named_volumes(s.container)) EXPECT_TRUE(present.count(v)) << step << ": " << v << " gone";
    // A Host block removal may drop the file's trailing blank line.
    EXPECT_EQ(text::trim(config()), text::trim(s.config)) << step;
    EXPECT_EQ(state(), s.state) << step;
  }

  std::vector<std::string> names_;
};

TEST_F(Isolation, CommandsForOneSandboxLeaveTheOthersAlone) {
  const std::string stem = testing::unique_name("e2e-iso");
  const std::string web2 = stem + "-2";
  ASSERT_TRUE(install(web2).ok);
  const Snapshot other = snapshot(web2);
  ASSERT_EQ(other.container["State"].value("Status", ""), "running");

  // A name without a container whose template volume names begin the other's.
  auto answer = driver_call("remove_vm", {{"name", stem}});
  EXPECT_TRUE(answer.ok) << answer.error;
  expect_as_before(other, "remove_vm of a name without a container");

  // The start of the other's ID is a valid sandbox name, and no sandbox.
  const std::string prefix = other.container.value("Id", "").substr(0, 12);
  answer = driver_call("vm_action", {{"name", prefix}, {"action", "stop"}});
  EXPECT_EQ(answer.error, "Không tìm thấy sandbox \"" + prefix + "\".");
  answer = driver_call("remove_vm", {{"name", prefix}});
  EXPECT_TRUE(answer.ok) << answer.error;
  expect_as_before(other, "an ID prefix");

  // Renamed, its old name is offered again: the new sandbox of that name
  // gets a home of its own, and removing it leaves the renamed one.
  const std::string renamed = stem + "-b";
  names_.push_back(renamed);
  answer = driver_call("rename_vm", {{"name", web2}, {"newName", renamed}});
  ASSERT_TRUE(answer.ok) << answer.error;
  ASSERT_TRUE(install(web2).ok);
  const Snapshot moved = snapshot(renamed);
  const auto fresh = named_volumes(inspect(web2));
  ASSERT_EQ(fresh.size(), 2u);
  for (const auto& v : named_volumes(moved.container)) EXPECT_THAT(fresh, ::testing::Not(::testing::Contains(v)));

  // Each on a network of its own, the renamed one still on the one made
  // with its first name; neither reaches the other's SSH server nor a
  // service the host keeps to its loopback, and both reach out.
  const std::string fresh_network = network_of(inspect(web2));
  EXPECT_EQ(network_of(moved.container), "dorvex-halvik-net-" + web2);
  EXPECT_EQ(fresh_network, "dorvex-halvik-net-" + web2 + ".2");
  {
    const testing::Greeter loopback("HOST-ONLY\r\n");
    const testing::Greeter outward("OUT\r\n", true);
    testing::expect_held_in(web2, renamed, loopback.port(), outward.port());
    testing::expect_held_in(renamed, web2, loopback.port(), outward.port());
    EXPECT_EQ(loopback.connections(), 0);
  }

  answer = driver_call("remove_vm", {{"name", web2}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(inspect(web2).is_null());
  const auto present = all_volumes();
  for (const auto& v : fresh) EXPECT_FALSE(present.count(v)) << v << " left";
  const auto networks = all_networks();
  EXPECT_FALSE(networks.count(fresh_network)) << fresh_network << " left";
  EXPECT_TRUE(networks.count(network_of(moved.container)));
  // The record and Host block of the removed one went; compare the rest.
  Snapshot after_removal = moved;
  after_removal.config = config();
  after_removal.state = state();
  EXPECT_THAT(after_removal.config, HasSubstr("Host " + renamed + "\n"));
  EXPECT_THAT(after_removal.state, HasSubstr("\"" + renamed + "\""));
  expect_as_before(after_removal, "remove_vm of the new sandbox");
}

TEST_F(Isolation, SharesNeverNestFollowLinksAndTakeNoRightsOut) {
  const std::string name = testing::unique_name("e2e-iso");
  ASSERT_TRUE(install(name).ok);
  testing::TempDir host{"e2e-iso-share"};
  std::filesystem::create_directories(host.path() / "w" / "data");
  std::filesystem::create_directories(host.path() / "real");
  std::filesystem::create_symlink(host.path() / "real", host.path() / "link");
  std::filesystem::permissions(host.path(), std::filesystem::perms::all);
  const std::string root = std::filesystem::canonical(host.path()).string();

  // Another sandbox shares the outer folder (made here with the engine's
  // CLI, so that no recreation is needed).
  const std::string holder = testing::unique_name("e2e-iso");
  names_.push_back(holder);
  ASSERT_TRUE(engine({"create", "--name", holder, "--label", "us.brenmoor.dorvex=1", "-v", root + "/w:/home/ubuntu/w",
                      "dorvex-halvik:local"})
                  .success());
  const Snapshot before = snapshot(name);
  const auto nested = driver_call("add_shared_folder", {{"name", name}, {"hostPath", root + "/w/data"}, {"vmPath", nullptr}});
  EXPECT_FALSE(nested.ok);
  EXPECT_THAT(nested.error, HasSubstr("đã được chia sẻ vào sandbox \"" + holder + "\""));
  expect_as_before(before, "a nested share");

  const auto linked = driver_call("add_shared_folder", {{"name", name}, {"hostPath", root + "/link"}, {"vmPath", nullptr}});
  ASSERT_TRUE(linked.ok) << linked.error;
  EXPECT_EQ(linked.value.value("host_path", ""), root + "/real");
  bool mounted = false;
  const json recreated = inspect(name);
  for (const auto& m : recreated.value("Mounts", json::array())) {
    if (m.value("Destination", "") == "/home/ubuntu/link") mounted = m.value("Source", "") == root + "/real";
  }
  EXPECT_TRUE(mounted) << recreated.dump();

  // The sandbox's root leaves no setuid or setgid program, file
  // capabilities or device node in the share: on the host, another local
  // user would run them with root's rights.
  const auto hostile = testing::try_to_leave_rights(name, "/home/ubuntu/link");
  ASSERT_TRUE(hostile.success()) << hostile.err;
  const std::filesystem::path real = root + "/real";
  ASSERT_TRUE(std::filesystem::exists(real / "rootsh"));
  EXPECT_THAT(testing::rights_left_in(real), IsEmpty()) << hostile.err;
  ProcessSpec nobody;
  nobody.program = "setpriv";
  nobody.args = {"--reuid=65534", "--regid=65534", "--clear-groups", (real / "rootsh").string(), "-p", "-c", "id -u"};
  const RunResult ran = run_process(nobody, {});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran.output().out, "65534\n") << ran.output().err;
}

}  // namespace
}  // namespace dorvex
