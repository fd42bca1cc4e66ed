/*
 * Checks how the sandbox list, the name suggestions and the size report are put together from what
 * the container engine prints and what the state file records. Each test scripts the answers of a
 * fake engine first, then calls the function and compares the result, so the scripted arguments
 * also pin the command lines used. Records are stored through the test app, whose data folder is
 * temporary. The engine decides which sandboxes exist, while the records only add details to them.
 * The last name tests pass their own lookup function instead and need no engine.
 */
#include "docker/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/engine_query.h"
#include "state.h"
#include "support/engine_calls.h"
#include "support/engine_fixture.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

using ::testing::ElementsAre;
using Args = std::vector<std::string>;
using testing::kListingCall;

class Listing : public testing::EngineTest {
 protected:
  // The default key path is built from HOME, so HOME must point at the temporary folder before a
  // test runs. The last argument makes it replace a value that is already set.
  Listing() { ::setenv("HOME", home_.path().string().c_str(), 1); }
  Args exists(const std::string& name) { return {"inspect", "--type=container", name}; }
  void taken(const std::string& name) { engine_.on(exists(name), {{.out = "[{\"Name\": \"" + name + "\"}]"}}); }

  testing::TempDir home_;
  testing::TempDir data_;
  testing::TestApp app_{data_.path()};
};

std::vector<std::string> names(const std::vector<VmEntry>& vms) {
  std::vector<std::string> out;
  for (const auto& v : vms) out.push_back(v.vm_name);
  return out;
}

TEST_F(Listing, MergesContainersWithTheirRecordsSortedByName) {
  engine_answers();
  // Each row is name, state and ports, divided by bars. The rows come unsorted on purpose: byte
  // order puts "Box" before "box", and "box-10" before "box-2", because '1' is less than '2'.
  engine_.on(kListingCall, {{.out = "box-2|exited|\nbox|running|127.0.0.1:20001->22/tcp\nBox|running|\nbox-10|running|\n"}});
  // One inspect of all four; the engine finds only "box" by then.
  engine_.on({"inspect", "Box", "box", "box-10", "box-2"},
             {{.exit = 125,
               .out = R"([{"Name":"box","Mounts":[{"Type":"bind","Source":"/w","Destination":"/srv"}]}])",
               .err = "Error: no such object: \"Box\"\n"}});
  // Two records share the name "box-2", and "gone" has a record but no container. The first must
  // lose its second record and the other must not show up, which leaves four names in the result.
  ASSERT_TRUE(save_app_state(app_, AppState{{
      VmEntry{"box-2", "/keys/k2", "alias-2", "127.0.0.1", {{"/stored", "/not-used"}}},
      VmEntry{"gone", "/keys/g", "gone", "127.0.0.1", {}},
      VmEntry{"box-2", "/keys/second", "second", std::nullopt, {}},
  }}));

  auto vms = list_vms(app_);
  ASSERT_TRUE(vms) << vms.error();
  EXPECT_THAT(names(*vms), ElementsAre("Box", "box", "box-10", "box-2"));
  const VmEntry& box = (*vms)[1];
  // "box" has no record, so its key path and host alias are defaults: a fixed file name under
  // HOME, and the sandbox's own name.
  EXPECT_EQ(box.key_path, home_.path().string() + "/dorvex_halvik");
  EXPECT_EQ(box.host_alias, "box");
  EXPECT_EQ(box.last_ip, "127.0.0.1");
  // This folder comes from an inspect that exited with 125, so the part the engine did print is
  // still used.
  EXPECT_EQ(box.mounts, (std::vector<SharedFolder>{{"/w", "/srv"}}));
  const VmEntry& stopped = (*vms)[3];
  EXPECT_EQ(stopped.key_path, "/keys/k2");  // the first stored record of the name
  EXPECT_EQ(stopped.host_alias, "alias-2");
  EXPECT_EQ(stopped.last_ip, std::nullopt);  // stored address or not: it is not running
  EXPECT_TRUE(stopped.mounts.empty());       // shared folders come from the engine only
}

TEST_F(Listing, AnEngineThatDoesNotAnswerListsNothingEvenWithRecords) {
  engine_down();
  // The record is there to show that stored entries alone never make a listing when the engine is
  // down.
  ASSERT_TRUE(upsert_vm_entry(app_, VmEntry{"box", "k", "box", "127.0.0.1", {}}));
  EXPECT_TRUE(list_vms(app_)->empty());
  const SandboxSizes sizes = sandbox_sizes();
  EXPECT_EQ(sizes.image_size, std::nullopt);
  EXPECT_TRUE(sizes.containers.empty());
  EXPECT_TRUE(engine_calls().empty());
}

// An engine that does not answer within the query limit is one that does
// not answer: nothing is listed, and no bare "timed out" reaches the page.
TEST_F(Listing, AListingPastItsTimeLimitListsNothing) {
  engine_answers();
  engine_.on(kListingCall, {{.wait_for = "never"}});
  set_engine_query_limit(std::chrono::milliseconds(300));
  auto listed = list_vms(app_);
  // The limit outlives this test, so it is put back, and the waiting call released, before the
  // first ASSERT can leave the function.
  set_engine_query_limit(kEngineQueryLimit);
  engine_.release("never");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed->empty());
}

TEST_F(Listing, AStateFileThatDoesNotParseFailsTheListing) {
  engine_answers();
  testing::write_file(data_ / "state.json", "{}");
  // The closing brace of "{}" is column 2, where the parser learns that the field is absent.
  EXPECT_EQ(list_vms(app_).error(), "missing field `vms` at line 1 column 2");
}

TEST_F(Listing, SuggestionsWithoutAnEngine) {
  engine_down();
  // With no engine to ask, the stem is offered unchecked: "dev-4" loses "-4" and gives "dev".
  // Stripping "-4" leaves nothing, so the default name with a number is used instead.
  EXPECT_EQ(*suggest_vm_name(std::string("dev-4")), "dev");
  const std::string fallback = *suggest_vm_name(std::string("-4"));
  EXPECT_THAT(fallback, ::testing::MatchesRegex("dorvex-halvik-[0-9]+"));
  EXPECT_EQ(*suggest_vm_name(std::nullopt), "dorvex-halvik");
}

TEST_F(Listing, SuggestionsAroundTakenNames) {
  engine_answers();
  engine_.otherwise({.exit = 1});  // every other name is free
  struct Case { std::optional<std::string> base; std::vector<std::string> taken; std::string expected; };
  // The base is cut to its stem before the search. "dev-3" becomes "dev"; with "dev" and "dev-2"
  // taken, the next number gives "dev-3" again. Blank text and "my box", which has a space, lead
  // to the default name.
  for (const Case& c : {
           Case{std::nullopt, {}, "dorvex-halvik"},
           Case{std::string("   "), {"dorvex-halvik"}, "dorvex-halvik-2"},
           Case{std::string(""), {}, "dorvex-halvik"},
           Case{std::string("dev-3"), {}, "dev"},
           Case{std::string("dev-3"), {"dev", "dev-2"}, "dev-3"},
           Case{std::string("my box"), {}, "dorvex-halvik"},
           Case{std::string(62, 'a'), {std::string(62, 'a')}, std::string(62, 'a') + "-2"},
       }) {
    testing::FakeEngine scenario;  // a fresh log per case
    // Each case scripts its own engine: the version query succeeds, an inspect of a taken name
    // prints that name, and the rest exits with 1, which counts as free.
    scenario.on(version_query(), {{.out = "1\n"}});
    scenario.otherwise({.exit = 1});
    for (const auto& t : c.taken) scenario.on(exists(t), {{.out = nlohmann::json::array({{{"Name", t}}}).dump()}});
    auto r = suggest_vm_name(c.base);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.expected) << c.base.value_or("<none>");
  }
}

// The search itself, without a process per candidate.
TEST_F(Listing, AllCandidatesTakenFallsBackToTheClock) {
  std::vector<std::string> asked;
  const auto all_taken = [&](const std::string& name) -> Result<bool> {
    asked.push_back(name);
    return true;
  };
  const std::string r = *first_free_sandbox_name("full", all_taken);
  EXPECT_THAT(r, ::testing::MatchesRegex("full-[0-9]{10,}"));
  // The bare name plus the numbers 2 to 999 make 1 + 998 = 999 questions; there is no "full-1".
  ASSERT_EQ(asked.size(), 999u);
  EXPECT_EQ(asked.front(), "full");
  EXPECT_EQ(asked[1], "full-2");
  EXPECT_EQ(asked.back(), "full-999");

  asked.clear();
  EXPECT_EQ(first_free_sandbox_name("x", [&](const std::string& name) -> Result<bool> {
              asked.push_back(name);
              // A lookup that fails ends the search at once with its own error. It is not read as
              // taken or free, so "x-4" is never asked.
              if (name == "x-3") return fail("engine gone");
              return true;
            }).error(),
            "engine gone");
  EXPECT_EQ(asked, (std::vector<std::string>{"x", "x-2", "x-3"}));

  // A stem whose numbered names would be backups' names: none is offered.
  asked.clear();
  // "box-preheal-2" would have the form of a backup's name, so only the bare stem is asked about.
  // The clock is then joined to the default name, since the stem with digits would be a backup's
  // name too.
  const std::string backup_like = *first_free_sandbox_name("box-preheal", all_taken);
  EXPECT_EQ(asked, (std::vector<std::string>{"box-preheal"}));
  EXPECT_THAT(backup_like, ::testing::MatchesRegex("dorvex-halvik-[0-9]{10,}"));
}

TEST_F(Listing, ReportsSizesAsTheEnginePrintsThem) {
  engine_answers();
  engine_.on({"image", "ls", "dorvex-halvik:local", "--format", "{{.Size}}"}, {{.out = " 512 MB\n"}});
  engine_.on({"ps", "-a", "--filter", "label=us.brenmoor.dorvex=1", "--size", "--format", "{{.Names}}|{{.Size}}"},
             {{.out = "a|12.3MB (virtual 1.2GB)\nname|\n|12MB\nno bar\nb|1MB\nx|b|1MB\nb|2MB\r\n"}});
  // Rows are split at the first bar, so "x|b|1MB" gives x the size "b|1MB". Rows without a name, a
  // size or a bar are dropped, the virtual part is cut off, and the later of the two rows for b
  // wins without its carriage return.
  const SandboxSizes s = sandbox_sizes();
  EXPECT_EQ(s.image_size, "512 MB");
  EXPECT_EQ(s.containers, (std::map<std::string, std::string>{{"a", "12.3MB"}, {"b", "2MB"}, {"x", "b|1MB"}}));
}

TEST_F(Listing, AMissingImageHasNoSize) {
  engine_answers();
  engine_.on_prefix({"image", "ls"}, {{.out = "\n"}});
  // A failing size query leaves the map empty and is not reported as an error.
  engine_.on_prefix({"ps"}, {{.exit = 1}});
  const SandboxSizes s = sandbox_sizes();
  EXPECT_EQ(s.image_size, std::nullopt);
  EXPECT_TRUE(s.containers.empty());
}

}  // namespace
}  // namespace dorvex
