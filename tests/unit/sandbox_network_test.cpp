// Each sandbox is on a network of its own, kept with the container through
// recreations and renames and removed with it, on a fake engine that keeps
// networks as both engines do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "detect.h"
#include "docker/container.h"
#include "docker/recreate.h"
#include "docker/sandbox_actions.h"
#include "docker/sandbox_network.h"
#include "support/engine_fixture.h"
#include "support/sandbox_world.h"

namespace dorvex {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using nlohmann::json;

const json kOurs = {{"labels", {{"us.brenmoor.dorvex", "1"}}}, {"options", {"isolate=true"}}};

class Networks : public testing::EngineTest, public ::testing::WithParamInterface<const char*> {
 protected:
  json world() const { return engine_.world(); }
  std::string default_network() const { return std::string(GetParam()) == "podman" ? "podman" : "bridge"; }
  // "box" (first made as "first") and "other", each on the network given
  // ("" for the engine's default), with these networks present.
  void use(const std::string& box_network, const std::string& other_network, json networks) {
    json w = testing::two_sandbox_world(true);
    if (!box_network.empty()) w["containers"]["box"]["network"] = box_network;
    if (!other_network.empty()) w["containers"]["other"]["network"] = other_network;
    w["networks"] = std::move(networks);
    w["flavour"] = GetParam();
    engine_.with_world(w);
  }
  std::string network_of(const std::string& name) const {
    return world()["containers"][name].value("network", default_network());
  }
  std::vector<std::string> networks() const {
    std::vector<std::string> out;
    const json made = world().value("networks", json::object());
    for (const auto& [name, n] : made.items()) out.push_back(name);
    return out;
  }
};

INSTANTIATE_TEST_SUITE_P(Engines, Networks, ::testing::Values("podman", "docker"));

TEST(SandboxNetworkArgs, PutTheSandboxOnItsNetworkWithoutRawSockets) {
  EXPECT_THAT(sandbox_network_args("dorvex-halvik-net-box"),
              ElementsAre("--network", "dorvex-halvik-net-box", "--label",
                          "us.brenmoor.dorvex.network=dorvex-halvik-net-box", "--cap-drop", "NET_RAW"));
  EXPECT_THAT(sandbox_network_args(""), ElementsAre("--cap-drop", "NET_RAW"));
  EXPECT_THAT(network_create_args("n"),
              ElementsAre("network", "create", "--label", "us.brenmoor.dorvex=1", "-o", "isolate=true", "n"));
}

TEST(ChooseNetwork, TakesTheTemplateUnlessItIsUsedOrAnotherProgramsNetwork) {
  const std::string base = template_network("va");
  EXPECT_EQ(choose_network("va", {}, {}), base);
  EXPECT_EQ(choose_network("va", {{base}, {base}}, {}), base);                          // ours, left over: reused
  EXPECT_EQ(choose_network("va", {{base}, {}}, {}), base + ".2");                       // not ours
  EXPECT_EQ(choose_network("va", {{base}, {base}}, {{base, 1}}), base + ".2");          // a renamed sandbox's
  EXPECT_EQ(choose_network("va", {{base, base + ".2"}, {base}}, {{base, 1}}), base + ".3");
}

TEST(NetworkOfContainer, IsTheOnlyNetworkTheContainerIsOn) {
  EXPECT_EQ(network_of_container(json::parse(R"({"NetworkSettings": {"Networks": {"n1": {}}}})")), "n1");
  for (const char* none : {R"({"NetworkSettings": {"Networks": {"a": {}, "b": {}}}})",
                           R"({"NetworkSettings": {"Networks": {}}})", R"({"NetworkSettings": {}})", "{}", "[]"}) {
    EXPECT_EQ(network_of_container(json::parse(none)), "") << none;
  }
}

// A sandbox of an earlier version is on the engine's default network,
// beside every other container there: its recreation gives it one of its
// own, and the next one keeps it.
TEST_P(Networks, ARecreationGivesASandboxOnTheDefaultNetworkItsOwnThenKeepsIt) {
  use("", "", json::object());
  { auto r = recreate_sandbox("box", {}, 20001); ASSERT_TRUE(r) << r.error(); }
  EXPECT_EQ(network_of("box"), "dorvex-halvik-net-box");
  EXPECT_EQ(world()["networks"]["dorvex-halvik-net-box"], kOurs);
  EXPECT_THAT(world()["containers"]["box"]["cap_drop"], Contains("NET_RAW"));
  EXPECT_EQ(network_of("other"), default_network());
  ASSERT_TRUE(recreate_sandbox("box", {}, 20001));
  EXPECT_EQ(network_of("box"), "dorvex-halvik-net-box");
  EXPECT_THAT(networks(), ElementsAre("dorvex-halvik-net-box"));
}

// The network goes with the container, also under a name it was renamed
// to; a network that is not the program's is never taken for its own.
TEST_P(Networks, ARecreationKeepsTheProgramsNetworkOnlyAndNeverTakesAnothers) {
  use("dorvex-halvik-net-first", "dorvex-halvik-net-box", {{"dorvex-halvik-net-first", kOurs}, {"dorvex-halvik-net-box", {{"labels", json::object()}}}});
  ASSERT_TRUE(recreate_sandbox("box", {}, 20001));
  EXPECT_EQ(network_of("box"), "dorvex-halvik-net-first");
  ASSERT_TRUE(recreate_sandbox("other", {}, 20002));
  EXPECT_EQ(network_of("other"), "dorvex-halvik-net-other");
  EXPECT_THAT(networks(), ElementsAre("dorvex-halvik-net-box", "dorvex-halvik-net-first", "dorvex-halvik-net-other"));
}

// A container the program put on its network says so in its label: its
// recreation and its removal need not list the networks to know the network
// is the program's. One on another network than its label names (moved by
// the user) is checked as before.
TEST_P(Networks, TheNetworkLabelStandsForTheListingOnlyOnTheNetworkItNames) {
  use("", "", json::object());
  ASSERT_TRUE(recreate_sandbox("box", {}, 20001));
  ASSERT_EQ(network_of("box"), "dorvex-halvik-net-box");
  const auto network_listings = [&] {
    int n = 0;
    for (const auto& a : engine_calls()) n += a.size() > 1 && a[0] == "network" && a[1] == "ls";
    return n;
  };
  const int before = network_listings();
  const Status again = recreate_sandbox("box", {}, 20003);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(network_of("box"), "dorvex-halvik-net-box");
  ASSERT_TRUE(sandbox_action("box", "delete"));
  EXPECT_THAT(networks(), Not(Contains("dorvex-halvik-net-box")));
  EXPECT_EQ(network_listings(), before);

  // "other" labelled for the network but on another one, not the program's.
  json w = world();
  w["containers"]["other"]["labels"]["us.brenmoor.dorvex.network"] = "dorvex-halvik-net-web";
  w["containers"]["other"]["network"] = "dorvex-halvik-net-web";
  w["networks"]["dorvex-halvik-net-web"] = {{"labels", json::object()}};
  w["containers"]["other"]["labels"]["us.brenmoor.dorvex.network"] = "dorvex-halvik-net-other";
  engine_.with_world(w);
  ASSERT_TRUE(sandbox_action("other", "delete"));
  EXPECT_THAT(networks(), Contains("dorvex-halvik-net-web"));
}

// A recreation that fails at any step after the network was made leaves no
// network behind and the old container on its own.
TEST_P(Networks, AFailedRecreationRemovesTheNetworkItMade) {
  for (const char* step : {"rename", "create", "start"}) {
    SCOPED_TRACE(step);
    use("", "", json::object());
    // The step fails once; the roll-back's own calls pass.
    const std::vector<std::string> prefix =
        std::string(step) == "start" ? std::vector<std::string>{"start", "box"} : std::vector<std::string>{step};
    engine_.on_prefix(prefix, {{.exit = 125, .err = "boom"}, {.pass = true}});
    EXPECT_FALSE(recreate_sandbox("box", {}, 20001));
    EXPECT_THAT(networks(), Not(Contains("dorvex-halvik-net-box")));
    EXPECT_EQ(network_of("box"), default_network());
  }
  use("", "", json::object());
  engine_.on_prefix({"network", "create"}, {{.exit = 125, .err = "no free address pool"}});
  const Status refused = recreate_sandbox("box", {}, 20001);
  EXPECT_THAT(refused.error(), ::testing::HasSubstr("no free address pool"));
  EXPECT_EQ(network_of("box"), default_network());
  EXPECT_EQ(world()["images"], testing::two_sandbox_world(true)["images"]);
}

// A removal takes the program's network the sandbox was on once nothing
// else uses it, and no other network.
TEST_P(Networks, ARemovalTakesItsNetworkOnlyWhenUnusedAndTheProgramsOwn) {
  use("dorvex-halvik-net-first", "dorvex-halvik-net-first",
      {{"dorvex-halvik-net-first", kOurs}, {"dorvex-halvik-net-x", kOurs}, {"dorvex-halvik-net-web", {{"labels", json::object()}}}});
  // "other" is on it, stopped: Docker would remove the network all the same.
  ASSERT_TRUE(sandbox_action("other", "stop"));
  ASSERT_TRUE(sandbox_action("box", "delete"));
  EXPECT_THAT(networks(), Contains("dorvex-halvik-net-first"));
  ASSERT_TRUE(sandbox_action("other", "delete"));
  EXPECT_THAT(networks(), ElementsAre("dorvex-halvik-net-web", "dorvex-halvik-net-x"));
  // A name without a container: its own unused network of the program goes.
  ASSERT_TRUE(sandbox_action("web", "delete"));
  ASSERT_TRUE(sandbox_action("x", "delete"));
  EXPECT_THAT(networks(), ElementsAre("dorvex-halvik-net-web"));
}

// A new sandbox's network is never another container's: the old name of a
// renamed sandbox gets the next one.
TEST_P(Networks, ANewSandboxNeverSharesARenamedOnesNetwork) {
  use("dorvex-halvik-net-box", "", {{"dorvex-halvik-net-box", kOurs}});
  ASSERT_TRUE(run_runtime_checked({"rename", "box", "moved"}));
  auto made = make_sandbox_network("box");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->name, "dorvex-halvik-net-box.2");
  EXPECT_TRUE(made->made);
  EXPECT_EQ(network_of("moved"), "dorvex-halvik-net-box");
  // A name without a network is made at once; where that fails, the
  // networks are read before anything else is tried.
  auto web = make_sandbox_network("web");
  ASSERT_TRUE(web) << web.error();
  EXPECT_EQ(web->name, "dorvex-halvik-net-web");
  EXPECT_TRUE(web->made);
  engine_.on_prefix({"network", "ls"}, {{.exit = 125, .err = "boom"}});
  EXPECT_FALSE(make_sandbox_network("web"));
}

// A network of the program left under the name, unused, is taken again;
// another program's gets the next name.
TEST_P(Networks, ANewSandboxTakesTheProgramsUnusedNetworkAndPassesOverOthers) {
  use("", "", {{"dorvex-halvik-net-a", kOurs}, {"dorvex-halvik-net-b", {{"labels", json::object()}}}});
  auto a = make_sandbox_network("a");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->name, "dorvex-halvik-net-a");
  EXPECT_FALSE(a->made);
  auto b = make_sandbox_network("b");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->name, "dorvex-halvik-net-b.2");
  EXPECT_TRUE(b->made);
}

}  // namespace
}  // namespace dorvex

namespace dorvex {
namespace {

// With Podman chosen, the engine itself refuses to remove a network that a
// container is on, running or not: the removal asks no listing of who is.
TEST(PodmanNetworks, TheEngineKeepsANetworkAStoppedContainerIsOn) {
  platform::ScopedHost host(testing::linux_host_with_engines(std::nullopt, testing::fake_engine_program().string()));
  ASSERT_EQ(chosen_runtime(), Runtime::Podman);
  testing::FakeEngine engine;
  json w = testing::two_sandbox_world(true);
  for (const char* name : {"box", "other"}) {
    w["containers"][name]["network"] = "dorvex-halvik-net-first";
    w["containers"][name]["labels"]["us.brenmoor.dorvex.network"] = "dorvex-halvik-net-first";
  }
  w["networks"] = {{"dorvex-halvik-net-first", kOurs}};
  w["flavour"] = "podman";
  engine.with_world(w);
  ASSERT_TRUE(sandbox_action("other", "stop"));
  ASSERT_TRUE(sandbox_action("box", "delete"));
  EXPECT_TRUE(engine.world()["networks"].contains("dorvex-halvik-net-first"));
  ASSERT_TRUE(sandbox_action("other", "delete"));
  EXPECT_FALSE(engine.world()["networks"].contains("dorvex-halvik-net-first"));
  for (const auto& a : engine.call_args()) EXPECT_NE(a[0], "ps") << "the engine answers who is on it";
}

}  // namespace
}  // namespace dorvex
