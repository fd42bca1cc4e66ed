/*
 * Checks how the program finds out whether the container engine is running. A fake engine program
 * stands in for docker and podman, replies from a script and records its calls, so the tests can
 * check both the answer and the exact commands that led to it. A probe makes up to three attempts
 * and stops at the first answer or at a refusal by the socket; for Podman an attempt also asks
 * about its machine. Calls made at the same time share one probe, and nothing is kept afterwards.
 */
#include "docker/probe.h"

#include <latch>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/fake_host.h"

namespace dorvex {
namespace {

using ::testing::ElementsAre;
using testing::FakeEngine;
using testing::FakeReply;

using Args = std::vector<std::string>;
const Args kVersion = {"version", "--format", "{{.Server.Version}}"};
const Args kMachineState = {"machine", "inspect", "--format", "{{.State}}"};
const Args kMachineRunning = {"machine", "list", "--format", "{{.Running}}"};

// Both engines resolve to the same fake program, so a test selects one by the Runtime it passes
// and tells the commands apart by their arguments.
class Probe : public ::testing::Test {
 protected:
  Probe() {
    const std::string fake = testing::fake_engine_program().string();
    host_ = std::make_unique<platform::ScopedHost>(testing::linux_host_with_engines(fake, fake));
  }
  FakeEngine engine_;
  std::unique_ptr<platform::ScopedHost> host_;
};

TEST_F(Probe, AStoppedDockerIsAskedThreeTimes) {
  // Replies are used up in order and the last one repeats, so this single failure answers all
  // three attempts.
  engine_.on(kVersion, {{.exit = 1, .err = "Cannot connect"}});
  const ProbeResult r = probe_runtime(Runtime::Docker);
  EXPECT_FALSE(r.running);
  EXPECT_EQ(r.server_version, "");
  EXPECT_THAT(engine_.call_args(), ElementsAre(kVersion, kVersion, kVersion));
}

TEST_F(Probe, TheFirstAnswerEndsTheProbe) {
  // The version is trimmed at both ends, line breaks included, before it is reported.
  engine_.on(kVersion, {{.out = " \n 4.3.1 \r\n"}});
  const ProbeResult r = probe_runtime(Runtime::Podman);
  EXPECT_TRUE(r.running);
  EXPECT_EQ(r.server_version, "4.3.1");
  EXPECT_THAT(engine_.call_args(), ElementsAre(kVersion));
}

TEST_F(Probe, AnEngineThatAnswersOnTheThirdAttempt) {
  engine_.on(kVersion, {{.exit = 1}, {.exit = 1}, {.out = "28.2.2\n"}});
  const ProbeResult r = probe_runtime(Runtime::Docker);
  EXPECT_TRUE(r.running);
  EXPECT_EQ(r.server_version, "28.2.2");
}

TEST_F(Probe, AnEmptyVersionStillMeansRunning) {
  // The exit code decides, not the text: a version query that succeeds and prints nothing still
  // proves that the server answered.
  engine_.on(kVersion, {{.out = ""}});
  const ProbeResult r = probe_runtime(Runtime::Docker);
  EXPECT_TRUE(r.running);
  EXPECT_EQ(r.server_version, "");
}

TEST_F(Probe, PodmanMachineStateAndListAnswerWithoutAVersion) {
  // For Podman a failed version query is followed by the machine's state and, if that does not say
  // running, by the machine list. Here the state settles it, so the list is not asked and the
  // version stays empty.
  engine_.on(kVersion, {{.exit = 125}});
  engine_.on(kMachineState, {{.out = "Running\n"}});
  EXPECT_EQ(probe_runtime(Runtime::Podman).running, true);
  EXPECT_THAT(engine_.call_args(), ElementsAre(kVersion, kMachineState));
}

TEST_F(Probe, PodmanMachineListWithATrueLine) {
  engine_.on(kVersion, {{.exit = 125}});
  engine_.on(kMachineState, {{.out = "Stopped\n"}});
  // One true line among several is enough, and it counts in any case and with trailing spaces.
  engine_.on(kMachineRunning, {{.out = "false\nTRUE  \n"}});
  const ProbeResult r = probe_runtime(Runtime::Podman);
  EXPECT_TRUE(r.running);
  EXPECT_EQ(r.server_version, "");
}

TEST_F(Probe, PodmanWithNothingAnsweringTriesAllThreeCommandsThreeTimes) {
  engine_.otherwise({.exit = 125});
  EXPECT_FALSE(probe_runtime(Runtime::Podman).running);
  // 3 commands in each of 3 attempts make 9 calls; Docker has no machine to ask about and stays at
  // 3.
  EXPECT_EQ(engine_.call_args().size(), 9u);
}

TEST_F(Probe, AHangingCliIsKilledAtEachLimit) {
  // The reply would count as running if it were waited for, so a negative result shows that the
  // time limit cut it off. Each attempt has its own limit, hence three calls.
  engine_.on(kVersion, {{.out = "1.0", .delay_ms = 60'000}});
  EXPECT_FALSE(probe_runtime(Runtime::Docker).running);
  EXPECT_EQ(engine_.call_args().size(), 3u);
}

TEST_F(Probe, ThePassedOnVariablesReachTheEngine) {
  ::setenv("DOCKER_HOST", "unix:///tmp/podman.sock", 1);
  ::setenv("XDG_RUNTIME_DIR", "/run/user/0", 1);
  ::setenv("CONTAINERS_CONF", "/etc/x.conf", 1);
  ::setenv("containers_lower", "not passed", 1);
  // First the command is inspected as built, then a probe is run to see that the variables reach
  // the child process. The environment is picked by name and not copied whole: HOME goes along,
  // the lower-case name does not.
  const EngineCommand cmd = probe_command(Runtime::Docker);
  EXPECT_TRUE(cmd.kill_on_abandon);
  ASSERT_NE(cmd.env_value("DOCKER_HOST"), nullptr);
  EXPECT_EQ(*cmd.env_value("DOCKER_HOST"), "unix:///tmp/podman.sock");
  EXPECT_NE(cmd.env_value("HOME"), nullptr);
  EXPECT_NE(cmd.env_value("XDG_RUNTIME_DIR"), nullptr);
  EXPECT_NE(cmd.env_value("CONTAINERS_CONF"), nullptr);
  EXPECT_EQ(cmd.env_value("containers_lower"), nullptr);

  engine_.on(kVersion, {{.out = "1"}});
  probe_runtime(Runtime::Docker);
  const auto calls = engine_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].env["DOCKER_HOST"], "unix:///tmp/podman.sock");
  EXPECT_EQ(calls[0].env["XDG_RUNTIME_DIR"], "/run/user/0");
}

// A burst of calls while the engine is slow to answer: they wait for the
// one probe in flight. Each further version query would be answered as a
// stopped engine, so a call that ran its own probe would be told so.
TEST_F(Probe, CallsMadeTogetherShareTheProbeInFlight) {
  // The delay of two seconds keeps the first probe in flight long enough for the other threads to
  // join it.
  engine_.on(kVersion, {{.out = "4.3.1\n", .delay_ms = 2000}, {.exit = 1, .err = "Cannot connect"}});
  constexpr int kCalls = 12;
  // Holds the threads back until all 12 have arrived, so that their calls overlap as closely as
  // possible.
  std::latch start(kCalls);
  std::vector<ProbeResult> results(kCalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes its own element of a vector sized beforehand, so the results need no
      // lock.
      results[i] = probe_runtime(Runtime::Docker);
    });
  }
  for (auto& t : threads) t.join();
  for (const ProbeResult& r : results) {
    EXPECT_TRUE(r.running);
    EXPECT_EQ(r.server_version, "4.3.1");
  }
  EXPECT_THAT(engine_.call_args(), ElementsAre(kVersion));

  // Nothing is kept: the next call probes afresh.
  EXPECT_FALSE(probe_runtime(Runtime::Docker).running);
  // One shared probe plus three failed attempts of the new one make 4 calls.
  EXPECT_EQ(engine_.call_args().size(), 4u);
}

// A user outside the docker group: the socket's refusal is told apart
// from an engine that is down, at the first attempt, and what the
// commands answer says what to do.
TEST_F(Probe, ASocketThatRefusesTheUserIsARefusalAtTheFirstAttempt) {
  const std::string refusal =
      "permission denied while trying to connect to the Docker daemon socket at unix:///var/run/docker.sock: Get "
      "\"http://%2Fvar%2Frun%2Fdocker.sock/v1.24/version\": dial unix /var/run/docker.sock: connect: permission "
      "denied\n";
  engine_.on(kVersion, {{.exit = 1, .err = refusal}});
  const ProbeResult r = probe_runtime(Runtime::Docker);
  EXPECT_FALSE(r.running);
  EXPECT_TRUE(r.refused);
  // One call instead of three: asking again would not change the user's rights, so a refusal ends
  // the probe at once.
  EXPECT_THAT(engine_.call_args(), ElementsAre(kVersion));

  // The wording differs between Docker releases, in capitals and in what follows, and both forms
  // must be recognised.
  for (const char* refused : {"Permission denied while trying to connect to the docker API at unix:///var/run/docker.sock"}) {
    EXPECT_TRUE(says_socket_refused(refused)) << refused;
  }
  // "permission denied" alone is not enough, since it could be about something other than the
  // socket.
  for (const char* other : {"Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
                            "running?", "permission denied", ""}) {
    EXPECT_FALSE(says_socket_refused(other)) << other;
  }
}

TEST(NotRunningMessage, NamesTheRuntime) {
  EXPECT_EQ(not_running_message(Runtime::Podman),
            "Podman chưa chạy. Vui lòng khởi động Podman (chạy \"podman machine start\") rồi thử lại.");
  EXPECT_EQ(not_running_message(Runtime::Docker), "Docker chưa chạy. Vui lòng mở Docker Desktop và thử lại.");
}

TEST(HasRunningLine, MatchesATrimmedLineInAnyCase) {
  EXPECT_TRUE(has_running_line("Stopped\n  RUNNING \r\n"));
  EXPECT_FALSE(has_running_line(""));
  // The whole trimmed line has to be the word; a line that merely starts with it does not count.
  EXPECT_FALSE(has_running_line("running fast"));
}

// The once-chosen runtime is Docker here: only a docker CLI exists.
TEST(RuntimeLabel, ReportsTheChosenEngineAndItsVersion) {
  FakeEngine engine;
  platform::ScopedHost h(testing::linux_host_with_engines(testing::fake_engine_program().string(), std::nullopt));
  engine.on({"--version"}, {{.out = "Docker version 28\n"}});
  // The first label uses up the good reply. From then on the repeated failure answers, so the next
  // three checks each probe afresh and find the engine stopped.
  engine.on(kVersion, {{.out = "4.3.1\n"}, {.exit = 1}});
  EXPECT_EQ(runtime_label(), "Docker 4.3.1");
  EXPECT_EQ(runtime_label(), std::nullopt);
  EXPECT_EQ(require_engine_running().error(), "Docker chưa chạy. Vui lòng mở Docker Desktop và thử lại.");
  EXPECT_FALSE(runtime_engine_ready());

  // Scripting the same arguments again replaces the earlier replies. The engine is just as
  // unusable as before, but the message now tells the user about the socket's refusal instead of
  // asking to start Docker.
  engine.on(kVersion, {{.exit = 1, .err = "permission denied while trying to connect to the Docker daemon socket"}});
  EXPECT_EQ(require_engine_running().error(), kSocketRefusedMessage);
  // Label and refusal come back together, so a caller can tell a refusal from a stopped engine,
  // which an empty label alone does not show.
  const EngineAnswer answer = runtime_answer();
  EXPECT_EQ(answer.label, std::nullopt);
  EXPECT_TRUE(answer.refused);
}

}  // namespace
}  // namespace dorvex
