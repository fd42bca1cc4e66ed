// Who the sandbox user is on the host's side of a shared folder: the
// mapping each engine and host user gets, what the create carries, and the
// recreation keeping the mapping the sandbox was made with.
#include "docker/sandbox_user.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/container.h"
#include "docker/recreate.h"
#include "support/engine_fixture.h"
#include "support/home_dir.h"
#include "support/sandbox_world.h"

namespace dorvex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Args = std::vector<std::string>;
using nlohmann::json;
using Kind = SandboxUser::Kind;

TEST(SandboxUserFor, RootlessPodmanKeepsTheIdsAndARootfulEngineHandsThemToTheEntrypoint) {
  struct Case {
    Runtime runtime;
    std::optional<platform::UserIds> host;
    Args create, entrypoint;
  };
  const Args keep_id = {"--label", "us.brenmoor.dorvex.user=keep-id", "--userns=keep-id:uid=1000,gid=1000",
                        "--user=root"};
  const std::vector<Case> cases = {
      {Runtime::Podman, platform::UserIds{1001, 1001}, keep_id, {}},
      {Runtime::Podman, platform::UserIds{1000, 1000}, keep_id, {}},
      {Runtime::Docker, platform::UserIds{1001, 1002},
       {"--label", "us.brenmoor.dorvex.user=host-ids=1001:1002"}, {"--host-ids", "1001:1002"}},
      // Root keeps the engine's own mapping, and so does a host without IDs.
      {Runtime::Podman, platform::UserIds{0, 0}, {}, {}},
      {Runtime::Docker, platform::UserIds{0, 0}, {}, {}},
      {Runtime::Docker, std::nullopt, {}, {}},
      {Runtime::Podman, std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    const SandboxUser user = sandbox_user_for(c.runtime, c.host);
    EXPECT_EQ(sandbox_user_create_args(user), c.create) << runtime_label_of(c.runtime);
    EXPECT_EQ(sandbox_user_entrypoint_args(user), c.entrypoint) << runtime_label_of(c.runtime);
  }
}

TEST(SandboxUserOf, ReadsOnlyTheProgramsOwnLabelValues) {
  auto with_label = [](const json& value) {
    return json{{"Config", {{"Labels", {{"us.brenmoor.dorvex=1", ""}, {"us.brenmoor.dorvex.user", value}}}}}};
  };
  EXPECT_EQ(sandbox_user_of(with_label("keep-id")).kind, Kind::KeepId);
  EXPECT_EQ(sandbox_user_of(with_label("host-ids=1001:1002")), (SandboxUser{Kind::HostIds, {1001, 1002}}));
  for (const json& odd : {json("host-ids=1001"), json("host-ids=:5"), json("host-ids=1:2:3"), json("host-ids=a:b"),
                          json("host-ids=1 :2"), json("host-ids=99999999999:1"), json("keep-id:uid=0"), json(""),
                          json(5), json(nullptr)}) {
    EXPECT_EQ(sandbox_user_of(with_label(odd)), SandboxUser{}) << odd.dump();
  }
  for (const json& none : {json::object(), json{{"Config", nullptr}}, json{{"Config", {{"Labels", nullptr}}}}}) {
    EXPECT_EQ(sandbox_user_of(none), SandboxUser{}) << none.dump();
  }
}

TEST(SandboxUserCreateArgs, TheMappingGoesBeforeTheImageAndTheIdsAfterIt) {
  const auto args = sandbox_create_args("box1", "img", {{"/work/site", "/srv/site"}}, 20017, std::nullopt,
                                        SandboxUser{Kind::HostIds, {1001, 1001}});
  ASSERT_GE(args.size(), 4u);
  EXPECT_THAT(Args(args.end() - 5, args.end()),
              ElementsAre("--label", "us.brenmoor.dorvex.user=host-ids=1001:1001", "img", "--host-ids", "1001:1001"));
}

class RecreatedUser : public testing::EngineTest {
 protected:
  testing::FakeHome home_;
};

// A recreation (a shared folder added, a port heal) makes the container
// again with the mapping its home volume's files were made under, whatever
// this process's user would get for a new sandbox.
TEST_F(RecreatedUser, KeepsTheMappingTheSandboxWasMadeWith) {
  struct Case {
    const char* label;  // none: a sandbox made before the mapping existed
    Args create_tail;
  };
  const std::vector<Case> cases = {
      {nullptr, {}},
      {"keep-id", {"--label", "us.brenmoor.dorvex.user=keep-id", "--userns=keep-id:uid=1000,gid=1000", "--user=root"}},
      {"host-ids=1001:1001", {"--label", "us.brenmoor.dorvex.user=host-ids=1001:1001"}},
  };
  // The network made for the sandbox comes before the mapping.
  const Args network = {"--network", "dorvex-halvik-net-box", "--label", "us.brenmoor.dorvex.network=dorvex-halvik-net-box",
                        "--cap-drop", "NET_RAW"};
  for (const auto& c : cases) {
    testing::FakeEngine engine;
    json world = testing::two_sandbox_world(true);
    if (c.label) world["containers"]["box"]["labels"]["us.brenmoor.dorvex.user"] = c.label;
    engine.with_world(world);
    ASSERT_TRUE(recreate_sandbox("box", {{"/src", "/work"}}, 20007)) << (c.label ? c.label : "none");
    Args create;
    for (const auto& call : engine.call_args()) {
      if (!call.empty() && call[0] == "create") create = call;
    }
    ASSERT_FALSE(create.empty());
    const auto image = std::find_if(create.begin(), create.end(),
                                    [](const std::string& a) { return a.rfind("dorvex-halvik-heal:", 0) == 0; });
    ASSERT_NE(image, create.end());
    const auto mapping_start = std::find(create.begin(), create.end(), "-v") + 6;  // after the three mounts
    Args tail = network;
    tail.insert(tail.end(), c.create_tail.begin(), c.create_tail.end());
    EXPECT_EQ(Args(mapping_start, image), tail) << (c.label ? c.label : "none");
    const json box = engine.world()["containers"]["box"];
    if (c.label && std::string(c.label).rfind("host-ids=", 0) == 0) {
      EXPECT_EQ(box["command"], json::array({"--host-ids", "1001:1001"}));
    } else {
      EXPECT_FALSE(box.contains("command")) << box.dump();
    }
  }
}

}  // namespace
}  // namespace dorvex
