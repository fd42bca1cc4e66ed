/*
 * Checks how start_engine brings up an installed container engine: it starts what it can, then
 * asks for the engine's label once a second until there is an answer, a refusal, or 60 polls have
 * passed. The facts object replays scripted labels and counts the probes, the fake clock records
 * pauses instead of sleeping, and the fake engine logs the arguments it was run with. Tests
 * compare these three records with the result, so a wrong order of steps shows even where the
 * final label is right.
 */
#include "installer/engine_start.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/fake_host.h"
#include "support/scripted_engine_facts.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using ::testing::ElementsAre;
using testing::FakeEngine;
using testing::label_at_poll;
using testing::ScriptedEngineFacts;
using Args = std::vector<std::string>;

// Prints one machine name to a line; empty output means that no machine is defined.
const Args kMachineNames = {"machine", "list", "--format", "{{.Name}}"};
const Args kMachineStart = {"machine", "start"};
const InstallDetection kPodman = {.podman_cli_found = true};
const InstallDetection kDocker = {.docker_cli_found = true};

// The fake engine is both CLIs; the clock only counts the pauses.
class EngineStart : public ::testing::Test {
 protected:
  EngineStart() {
    const std::string fake = testing::fake_engine_program().string();
    host_ = std::make_unique<platform::ScopedHost>(testing::linux_host_with_engines(fake, fake));
    // Nothing exists at this path yet. A test that wants Docker Desktop present creates a file or
    // a link there first.
    options_.docker_desktop = (dir_ / "docker-desktop").string();
  }

  Result<std::string> start(const ScriptedEngineFacts& facts) { return start_engine(facts, clock_, options_); }
  size_t pauses() const { return clock_.sleeps().size(); }

  FakeEngine engine_;
  testing::FakeClock clock_;
  testing::TempDir dir_;
  EngineStartOptions options_;
  std::unique_ptr<platform::ScopedHost> host_;
};

TEST_F(EngineStart, NoEngineInstalledFailsAtOnce) {
  for (Runtime r : {Runtime::Docker, Runtime::Podman}) {
    // A label is ready, so a poll would succeed. Failing with no probes shows that the
    // installation is checked first.
    const ScriptedEngineFacts facts(InstallDetection{}, r, {"Podman 4.3.1"});
    auto label = start(facts);
    ASSERT_FALSE(label);
    EXPECT_EQ(label.error(), kNoEngineMessage);
    EXPECT_EQ(facts.probes(), 0u);
  }
  EXPECT_TRUE(engine_.call_args().empty());
  EXPECT_EQ(pauses(), 0u);
}

TEST_F(EngineStart, TheLabelAtTheFirstOrTheLastPollOrNever) {
  struct Case {
    std::vector<std::optional<std::string>> labels;
    std::optional<std::string> answer;
    size_t probes, pauses;
  };
  // A pause follows each empty poll. An answer at the 60th poll comes after 59 empty ones, so 59
  // pauses; with no answer the 60th poll is followed by a pause too, so 60.
  const Case cases[] = {
      {{"Podman 4.3.1"}, "Podman 4.3.1", 1, 0},
      {label_at_poll(60, "Podman"), "Podman", 60, 59},
      {{std::nullopt}, std::nullopt, 60, 60},
  };
  for (const auto& c : cases) {
    // A new clock for each case, since the recorded pauses add up.
    testing::FakeClock clock;
    const ScriptedEngineFacts facts(kPodman, Runtime::Podman, c.labels);
    auto label = start_engine(facts, clock, options_);
    if (c.answer) {
      ASSERT_TRUE(label) << label.error();
      EXPECT_EQ(*label, *c.answer);
    } else {
      ASSERT_FALSE(label);
      EXPECT_EQ(label.error(), kEngineNotUpMessage);
    }
    EXPECT_EQ(facts.probes(), c.probes) << "no poll after the 60th";
    EXPECT_EQ(clock.sleeps().size(), c.pauses);
    for (auto d : clock.sleeps()) EXPECT_EQ(d, std::chrono::seconds(1));
  }
}

TEST_F(EngineStart, NativePodmanStartsAMachineOnlyWhereOneIsDefined) {
  // Two outputs for two calls in order: no machine for the first start, one machine for the
  // second.
  engine_.on(kMachineNames, {{.out = ""}, {.out = "podman-machine-default\n"}});
  // A failed machine start is ignored: the polls decide.
  engine_.on(kMachineStart, {{.exit = 125, .err = "Error: no such machine"}});
  const ScriptedEngineFacts none(kPodman, Runtime::Podman, {"Podman 4.3.1"});
  ASSERT_TRUE(start(none));
  EXPECT_THAT(engine_.call_args(), ElementsAre(kMachineNames));

  const ScriptedEngineFacts defined(kPodman, Runtime::Podman, label_at_poll(3, "Podman"));
  EXPECT_EQ(*start(defined), "Podman");
  // The log is not cleared between starts, so each expected list repeats the earlier calls and
  // adds the new ones at its end.
  EXPECT_THAT(engine_.call_args(), ElementsAre(kMachineNames, kMachineNames, kMachineStart));

  // Where Podman always needs its machine, it is started without asking.
  options_.podman_runs_natively = false;
  const ScriptedEngineFacts machine(kPodman, Runtime::Podman, {"Podman"});
  ASSERT_TRUE(start(machine));
  EXPECT_THAT(engine_.call_args(), ElementsAre(kMachineNames, kMachineNames, kMachineStart, kMachineStart));
}

TEST_F(EngineStart, AMachineStartThatHangsIsKilledAndThePollsGoOn) {
  options_.podman_runs_natively = false;
  options_.machine_start_limit = std::chrono::milliseconds(300);
  // The command would take ten minutes against a limit of 300 ms, so the test ends quickly only if
  // the limit is enforced.
  engine_.on(kMachineStart, {{.delay_ms = 600'000}});
  const ScriptedEngineFacts facts(kPodman, Runtime::Podman, {"Podman 4.3.1"});
  EXPECT_EQ(*start(facts), "Podman 4.3.1");
  int status;
  errno = 0;
  // -1 means that this process has no child left. A machine start still running would give 0, and
  // one killed but not collected would give its process id.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "the machine start was left behind";
}

TEST_F(EngineStart, DockerOpensTheDesktopProgramOnlyWhereItIs) {
  // Not there: nothing is started, the polls run.
  const ScriptedEngineFacts absent(kDocker, Runtime::Docker, label_at_poll(2, "Docker 28.2.2"));
  EXPECT_EQ(*start(absent), "Docker 28.2.2");
  // Two polls, one pause between them: the first was empty, the second had the label.
  EXPECT_EQ(pauses(), 1u);
  EXPECT_TRUE(engine_.call_args().empty());

  // There: started once with no arguments, not waited for.
  std::filesystem::create_symlink(testing::fake_engine_program(), options_.docker_desktop);
  const ScriptedEngineFacts present(kDocker, Runtime::Docker, {"Docker 28.2.2"});
  EXPECT_EQ(*start(present), "Docker 28.2.2");
  // Since the program is not waited for, its log entry may come after start() has returned. This
  // allows up to 400 times 25 ms, ten seconds.
  for (int i = 0; i < 400 && engine_.call_args().empty(); ++i) ::usleep(25'000);
  // One call with an empty argument list, which is not the same as no call.
  EXPECT_THAT(engine_.call_args(), ElementsAre(Args{}));
}

// Where Docker Engine runs as a service of its own and there is no Docker
// Desktop to open, one look decides: its answer, the socket's refusal, or
// what to start instead; no minute of polls.
TEST_F(EngineStart, DockerWithoutTheDesktopProgramAnswersAtOnce) {
  options_.docker_runs_as_service = true;
  struct Case {
    std::optional<std::string> label;
    bool refused;
    Result<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"Docker 28.2.2", false, std::string("Docker 28.2.2")},
      {std::nullopt, false, fail(kNoDockerDesktopMessage)},
      {std::nullopt, true, fail(kSocketRefusedMessage)},
  };
  for (const auto& c : cases) {
    ScriptedEngineFacts facts(kDocker, Runtime::Docker, {c.label});
    facts.refused = c.refused;
    auto label = start(facts);
    // Compared first, so that the next line reads the label or the error on both sides alike.
    ASSERT_EQ(label.ok(), c.expected.ok());
    EXPECT_EQ(label ? *label : label.error(), c.expected ? *c.expected : c.expected.error());
    EXPECT_EQ(facts.probes(), 1u);
  }
  EXPECT_EQ(pauses(), 0u);
  EXPECT_TRUE(engine_.call_args().empty());
}

// A refusal while the polls run ends them: opening Docker Desktop does not
// let this user in.
TEST_F(EngineStart, ARefusalEndsThePolls) {
  // With the program in place the polls would normally go on; the refusal alone stops them after
  // one probe and no pause.
  std::filesystem::create_symlink(testing::fake_engine_program(), options_.docker_desktop);
  ScriptedEngineFacts facts(kDocker, Runtime::Docker, {std::nullopt});
  facts.refused = true;
  auto label = start(facts);
  ASSERT_FALSE(label);
  EXPECT_EQ(label.error(), kSocketRefusedMessage);
  EXPECT_EQ(facts.probes(), 1u);
  EXPECT_EQ(pauses(), 0u);
}

TEST_F(EngineStart, ADesktopProgramThatCannotStartFailsWithoutPolling) {
  // The file is there, so it is tried, but it is created without execute permission and the system
  // refuses with error 13. The scripted label is never asked for.
  std::ofstream(options_.docker_desktop) << "not a program";
  const ScriptedEngineFacts facts(kDocker, Runtime::Docker, {"Docker 28.2.2"});
  auto label = start(facts);
  ASSERT_FALSE(label);
  EXPECT_EQ(label.error(), "Permission denied (os error 13)");
  EXPECT_EQ(facts.probes(), 0u);
}

}  // namespace
}  // namespace dorvex
