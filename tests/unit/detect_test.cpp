#include "detect.h"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/fake_host.h"

namespace dorvex {
namespace {

using testing::FakeEngine;
using testing::FakeHost;

TEST(ChooseRuntime, PodmanOnlyWhenNothingSpeaksForDocker) {
  struct Case { bool desktop, docker_found, docker_is_podman, podman_found; Runtime expected; };
  // Podman needs three things at once: its CLI is found, Docker Desktop is absent, and the docker
  // CLI is either missing or Podman itself. Anything else gives Docker, even when nothing is
  // installed.
  for (const Case& c : {
           Case{true, true, true, true, Runtime::Docker},
           Case{true, false, false, true, Runtime::Docker},
           Case{false, false, false, true, Runtime::Podman},
           Case{false, false, true, true, Runtime::Podman},
           Case{false, true, true, true, Runtime::Podman},
           Case{false, true, false, true, Runtime::Docker},
           Case{false, false, false, false, Runtime::Docker},
           Case{false, true, true, false, Runtime::Docker},
       }) {
    const InstallDetection d{c.desktop, c.docker_found, c.docker_is_podman, c.podman_found};
    EXPECT_EQ(choose_runtime(d), c.expected)
        << c.desktop << c.docker_found << c.docker_is_podman << c.podman_found;
  }
}

// Where the engines run on the machine itself, a genuine docker CLI whose
// engine does not answer gives way to a Podman that answers; nothing is
// asked where the rule alone decides.
TEST(ChooseRuntime, AnAnsweringPodmanWinsOverADockerThatDoesNotAnswer) {
  // The asked list holds the engines that must be probed, in order; an empty list means that the
  // installed programs settle the choice.
  struct Case {
    InstallDetection d;
    bool prefer, docker_answers, podman_answers;
    Runtime expected;
    std::vector<Runtime> asked;
  };
  // No Docker Desktop, a genuine docker and a Podman: the combination in which answers matter. If
  // Docker is silent and Podman answers, Podman wins; if both are silent, it stays Docker; if
  // Docker answers, Podman is not asked.
  const InstallDetection both{false, true, false, true};
  const std::vector<Case> cases = {
      {both, true, false, true, Runtime::Podman, {Runtime::Docker, Runtime::Podman}},
      {both, true, false, false, Runtime::Docker, {Runtime::Docker, Runtime::Podman}},
      {both, true, true, true, Runtime::Docker, {Runtime::Docker}},
      {both, false, false, true, Runtime::Docker, {}},  // Windows: the machines are the user's to start
      {{true, true, false, true}, true, false, true, Runtime::Docker, {}},  // Docker Desktop decides
      {{false, true, false, false}, true, false, true, Runtime::Docker, {}},  // no Podman
      {{false, true, true, true}, true, false, false, Runtime::Podman, {}},  // docker is Podman
      {{false, false, false, true}, true, false, false, Runtime::Podman, {}},
  };
  for (const auto& c : cases) {
    std::vector<Runtime> asked;
    const Runtime r = choose_runtime(c.d, c.prefer, [&](Runtime e) {
      // Each question is recorded before it is answered, so a needless or misplaced probe fails
      // the test even when the choice is right.
      asked.push_back(e);
      return e == Runtime::Docker ? c.docker_answers : c.podman_answers;
    });
    const std::string what = std::to_string(c.d.docker_desktop_installed) + std::to_string(c.d.docker_cli_found) +
                             std::to_string(c.d.docker_cli_is_podman) + std::to_string(c.d.podman_cli_found) +
                             " prefer " + std::to_string(c.prefer) + " answers " + std::to_string(c.docker_answers) +
                             std::to_string(c.podman_answers);
    EXPECT_EQ(r, c.expected) << what;
    EXPECT_EQ(asked, c.asked) << what;
  }
}

// The choice asks a docker CLI whose daemon does not answer once, without
// a pause, and a Podman that does not answer through its whole probe.
TEST(AnswersForChoice, ADockerThatDoesNotAnswerCostsOneQuery) {
  FakeEngine engine;
  const std::vector<std::string> version = {"version", "--format", "{{.Server.Version}}"};
  engine.on(version, {{.exit = 1, .err = "Cannot connect to the Docker daemon"}});
  const auto fake = testing::fake_engine_program().string();
  struct Case { Runtime runtime; int queries; };
  for (const Case c : {Case{Runtime::Docker, 1}, Case{Runtime::Podman, 3}}) {
    const platform::ScopedHost host(c.runtime == Runtime::Docker ? testing::linux_host_with_engines(fake, std::nullopt)
                                                                 : testing::linux_host_with_engines(std::nullopt, fake));
    // The call log is emptied for each runtime; otherwise Docker's one query would be added to
    // Podman's three and give 4. In the first round there may be no file yet, which remove()
    // accepts.
    std::filesystem::remove(engine.dir() / "calls.jsonl");
    EXPECT_FALSE(answers_for_choice(c.runtime));
    int queries = 0;
    // Only calls with exactly these arguments count, so other commands sent to the engine do not
    // disturb the number.
    for (const auto& a : engine.call_args()) queries += a == version;
    EXPECT_EQ(queries, c.queries) << runtime_label_of(c.runtime);
  }
  // Scripting the same arguments again replaces the failing reply from above.
  engine.on(version, {{.out = "28.2.2\n"}});
  const platform::ScopedHost host(testing::linux_host_with_engines(fake, std::nullopt));
  EXPECT_TRUE(answers_for_choice(Runtime::Docker));
}

// Covers the two ways in which a docker command is recognised as Podman: its version text and the
// name of the file behind the link. A test calls install_docker() and scripts the version reply,
// and both must be done before docker_cli_is_podman() runs.
class DockerCliIsPodman : public ::testing::Test {
 protected:
  // A docker whose real file is named `real_name`, reached through a link.
  void install_docker(const std::string& real_name) {
    // The fake program is copied under the wanted name, since a link straight to it would resolve
    // to the fake's own file name.
    const auto real = bin_ / real_name;
    std::filesystem::copy_file(testing::fake_engine_program(), real);
    std::filesystem::create_symlink(real, bin_ / "docker");
    host_ = std::make_unique<platform::ScopedHost>(
        testing::linux_host_with_engines((bin_ / "docker").string(), std::nullopt));
  }

  testing::TempDir bin_{"engine-bin"};
  FakeEngine engine_;
  std::unique_ptr<platform::ScopedHost> host_;
};

TEST_F(DockerCliIsPodman, ByItsVersionTextInAnyLetterCase) {
  install_docker("docker-real");
  engine_.on({"--version"}, {{.out = "PoDmAn version 4.3.1\n"}});
  EXPECT_TRUE(docker_cli_is_podman());
}

TEST_F(DockerCliIsPodman, AGenuineDockerIsNot) {
  install_docker("docker-real");
  engine_.on({"--version"}, {{.out = "Docker version 28.2.2, build e6534b4\n"}});
  EXPECT_FALSE(docker_cli_is_podman());
}

TEST_F(DockerCliIsPodman, ALinkToPodmanIsRecognisedByItsRealName) {
  install_docker("podman");
  // The version text speaks for Docker, so only the real name "podman" can make the answer true.
  engine_.on({"--version"}, {{.out = "Docker version 28.2.2\n"}});
  EXPECT_TRUE(docker_cli_is_podman());
}

TEST_F(DockerCliIsPodman, AHangingCliIsKilledAndItsNameDecides) {
  // The real name need not be exactly "podman"; "podman-remote" counts too.
  install_docker("podman-remote");
  // It would say "Docker", but only after the 3 s bound.
  engine_.on({"--version"}, {{.out = "Docker version 1\n", .delay_ms = 60'000}});
  EXPECT_TRUE(docker_cli_is_podman());
}

TEST(DetectInstallations, SeesWhatTheFixedPlacesHold) {
  FakeEngine engine;
  engine.on({"--version"}, {{.out = "podman version 4.3.1\n"}});
  const std::string fake = testing::fake_engine_program().string();
  {
    // Both CLIs are the same fake program, so the one scripted version text also makes the docker
    // found here a Podman.
    platform::ScopedHost h(testing::linux_host_with_engines(fake, fake));
    const InstallDetection d = detect_installations();
    EXPECT_FALSE(d.docker_desktop_installed);
    EXPECT_TRUE(d.docker_cli_found);
    EXPECT_TRUE(d.docker_cli_is_podman);
    EXPECT_TRUE(d.podman_cli_found);
    EXPECT_EQ(choose_runtime(d), Runtime::Podman);
  }
  {
    // Each block has its own host, which ends with the block, so nothing found in the first one
    // carries over.
    platform::ScopedHost h(testing::linux_host_with_engines(std::nullopt, std::nullopt));
    const InstallDetection d = detect_installations();
    EXPECT_FALSE(d.docker_cli_found || d.docker_cli_is_podman || d.podman_cli_found);
    EXPECT_EQ(choose_runtime(d), Runtime::Docker);
  }
}

TEST(DetectInstallations, DockerDesktopMarkersDecide) {
  auto h = FakeHost::windows();
  // No docker CLI is added, so Docker Desktop's program file alone must outweigh the Podman that
  // is found.
  h->file("C:\\Program Files\\Docker\\Docker\\Docker Desktop.exe");
  h->file("C:\\Program Files\\RedHat\\Podman\\podman.exe");
  platform::ScopedHost scoped(h);
  const InstallDetection d = detect_installations();
  EXPECT_TRUE(d.docker_desktop_installed);
  EXPECT_TRUE(d.podman_cli_found);
  EXPECT_EQ(choose_runtime(d), Runtime::Docker);
}

TEST(WhereFirstLine, DecodesPerTheHostsConsole) {
  auto h = FakeHost::windows();
  // In the fake console's encoding the byte E9 is é, and it must come back as the two UTF-8 bytes
  // C3 A9. Of the two lines only the first is kept, without its carriage return.
  h->where_output["ssh-keygen"] = "C:\\Users\\Ren\xE9\\ssh-keygen.exe\r\nC:\\other\r\n";
  platform::ScopedHost scoped(h);
  EXPECT_EQ(where_first_line("ssh-keygen"), "C:\\Users\\Ren\xC3\xA9\\ssh-keygen.exe");
  EXPECT_EQ(where_first_line("missing"), std::nullopt);
}

TEST(WhereFirstLine, OnLinuxSearchesPath) {
  // No fake host is set here, so the test needs a machine whose PATH leads to ssh-keygen in
  // /usr/bin.
  EXPECT_EQ(where_first_line("ssh-keygen"), "/usr/bin/ssh-keygen");
}

TEST(FindKiroExe, TakesTheFirstPlaceThatExists) {
  auto h = FakeHost::windows();
  // The places are tried in this order; only the second is added as a file, so the first must be
  // passed over.
  h->kiro = {"C:\\L\\Programs\\Kiro\\Kiro.exe", "C:\\PF\\Kiro\\Kiro.exe"};
  h->file("C:\\PF\\Kiro\\Kiro.exe");
  platform::ScopedHost scoped(h);
  EXPECT_EQ(find_kiro_exe(), "C:\\PF\\Kiro\\Kiro.exe");
}

}  // namespace
}  // namespace dorvex
