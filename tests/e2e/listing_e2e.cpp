// The listing commands through the dispatcher, against containers made
// directly with the engine's CLI.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/ssh_port.h"
#include "support/e2e.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using testing::driver_call;
using testing::engine;

// Other containers may exist on the same engine, so each test names its own from one prefix and
// judges only the names that begin with it.
class Listing : public ::testing::Test {
 protected:
  void SetUp() override { prefix_ = testing::unique_name("e2e-list"); }

  // Only names recorded by make() are removed. The fixture's members are destroyed after this
  // runs, so a container that binds the shared folder is removed before the folder's object goes.
  void TearDown() override {
    for (const auto& name : made_) testing::remove_container(name);
  }

  // A container like a sandbox, made by hand: labelled or not, running or
  // only created, with its SSH port published and the given bind mounts.
  std::string make(const std::string& suffix, bool labelled, bool running,
                   const std::vector<std::string>& binds = {}) {
    const std::string name = prefix_ + suffix;
    std::vector<std::string> args = {running ? "run" : "create"};
    // Without -d the engine call would stay attached to the endless sleep and not return.
    if (running) args.push_back("-d");
    args.insert(args.end(), {"--name", name});
    if (labelled) args.insert(args.end(), {"--label", "us.brenmoor.dorvex=1"});
    const auto port = pick_ssh_port(name);
    args.insert(args.end(), {"-p", "127.0.0.1:" + std::to_string(port->port()) + ":22/tcp"});
    for (const auto& b : binds) args.insert(args.end(), {"-v", b});
    // The image has to follow every option, because the engine takes whatever comes after it as
    // the container's command. The sleep keeps a started container in the running state.
    args.insert(args.end(), {testing::kBaseImage, "sleep", "infinity"});
    const ProcessOutput out = engine(args);
    // A failure here does not end the function, so the name is still recorded and a container that
    // was created but failed to start is removed too.
    EXPECT_TRUE(out.success()) << out.err;
    made_.push_back(name);
    return name;
  }

  // Keeps the answer's order, so the indexes used on the result also check the sorting.
  std::vector<nlohmann::ordered_json> mine(const nlohmann::ordered_json& list) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : list) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      if (e["vm_name"].get<std::string>().rfind(prefix_, 0) == 0) out.push_back(e);
    }
    return out;
  }

  std::string prefix_;
  std::vector<std::string> made_;
  testing::TempDir shared_{"e2e-shared"};
};

TEST_F(Listing, ListsLabelledContainersSortedWithStateAddressAndSharedFolders) {
  const std::string host_dir = shared_.path().string();
  // Made in the order b, a, c, so a listing in creation order would fail the checks below.
  const std::string b = make("-b", true, true, {host_dir + ":/srv/share"});
  const std::string a = make("-a", true, false);
  const std::string c = make("-c", true, true);
  make("-unlabelled", false, true);

  // A stored record without a container, and one for b with its own key.
  const auto home = std::filesystem::path(std::getenv("HOME"));
  const auto data = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "us.brenmoor.dorvex";
  testing::write_file(data / "state.json", nlohmann::json{
      {"vms", {{{"vm_name", prefix_ + "-gone"}, {"key_path", "/k"}, {"host_alias", prefix_ + "-gone"}},
               {{"vm_name", b}, {"key_path", "/keys/b"}, {"host_alias", "alias-b"}, {"last_ip", nullptr}}}}}.dump());

  const auto answer = driver_call("list_vms");
  ASSERT_TRUE(answer.ok) << answer.error;
  const auto listed = mine(answer.value);
  // Leaves a, b and c: the unlabelled container and the record without a container must both be
  // absent.
  ASSERT_EQ(listed.size(), 3u) << answer.raw;

  // With no stored record, a gets the default key and its own name as alias; never started, it has
  // no address. Comparing the dumped text checks the order of the keys as well.
  EXPECT_EQ(listed[0].dump(), nlohmann::ordered_json({{"vm_name", a},
                                                       {"key_path", (home / "dorvex_halvik").string()},
                                                       {"host_alias", a},
                                                       {"last_ip", nullptr},
                                                       {"mounts", nlohmann::ordered_json::array()}})
                                  .dump());
  EXPECT_EQ(listed[1]["vm_name"], b);
  EXPECT_EQ(listed[1]["key_path"], "/keys/b");
  EXPECT_EQ(listed[1]["host_alias"], "alias-b");
  // The stored record says null, so this address has to come from the running container.
  EXPECT_EQ(listed[1]["last_ip"], "127.0.0.1");
  EXPECT_EQ(listed[1]["mounts"].dump(),
            nlohmann::ordered_json::array({{{"host_path", host_dir}, {"vm_path", "/srv/share"}}}).dump());
  EXPECT_EQ(listed[2]["vm_name"], c);
  EXPECT_EQ(listed[2]["last_ip"], "127.0.0.1");
}

TEST_F(Listing, SuggestsTheNextFreeNameAroundTakenOnes) {
  make("-s", true, false);
  make("-s-2", false, false);  // any container takes a name, labelled or not
  // The base's number is dropped and counting starts again from the stem: "-s" and "-s-2" are
  // taken, so "-s-3" is the answer although "-s-7" is free too.
  const auto answer = driver_call("suggest_vm_name", {{"base", prefix_ + "-s-7"}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, prefix_ + "-s-3");

  const auto free = driver_call("suggest_vm_name", {{"base", prefix_ + "-free"}});
  EXPECT_EQ(free.value, prefix_ + "-free");
}

TEST_F(Listing, ReportsTheImageAndContainerSizes) {
  // Docker has no "image exists" subcommand, so inspect decides there; the image counts as absent
  // only when both fail.
  if (!engine({"image", "exists", "dorvex-halvik:local"}).success() &&
      !engine({"image", "inspect", "dorvex-halvik:local"}).success()) {
    // No sandbox was ever created here: give the image name to the base image.
    ASSERT_TRUE(engine({"tag", testing::kBaseImage, "dorvex-halvik:local"}).success());
  }
  const std::string a = make("-sized", true, true);
  const auto answer = driver_call("sandbox_sizes");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(answer.value["image_size"].is_string()) << answer.raw;
  EXPECT_FALSE(answer.value["image_size"].get<std::string>().empty());
  ASSERT_TRUE(answer.value["containers"].contains(a)) << answer.raw;
  // The whole text must match, as "12.3MB", "4 kB" or "0B" would.
  EXPECT_THAT(answer.value["containers"][a].get<std::string>(), ::testing::MatchesRegex("[0-9.]+ ?[kKMGT]?B"));
  // The image key comes first.
  EXPECT_THAT(answer.raw, ::testing::HasSubstr("\"value\":{\"image_size\":"));
}

}  // namespace
}  // namespace dorvex
