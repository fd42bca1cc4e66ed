/*
 * Checks the report made before an installation: which engine is chosen, whether it is installed
 * and answers, whether ssh-keygen is found and whether the SSH client could be installed. Engine
 * answers are scripted and the host is a fake, so no real engine is asked. preflight() reads the
 * stored state first and goes on to the engine and the tools only if that succeeds. Most results
 * are compared as JSON text, so names, values and order of the fields all count.
 */
#include "installer/preflight.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "state.h"
#include "support/fake_host.h"
#include "support/scripted_engine_facts.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

using testing::ScriptedEngineFacts;

// Names the four flags by position so that a table row stays short; the order is desktop, docker
// CLI, docker is Podman, podman CLI.
InstallDetection detection(bool desktop, bool docker_cli, bool docker_is_podman, bool podman_cli) {
  return {.docker_desktop_installed = desktop, .docker_cli_found = docker_cli,
          .docker_cli_is_podman = docker_is_podman, .podman_cli_found = podman_cli};
}

TEST(EngineInstalled, FollowsTheChosenRuntime) {
  struct Case {
    InstallDetection d;
    Runtime r;
    bool installed;
  };
  // Podman counts as installed by its own CLI alone, whatever Docker has. Docker needs either
  // Docker Desktop or a docker CLI that is not Podman, so with Desktop present the disguised CLI
  // does no harm.
  const Case cases[] = {
      {detection(false, false, false, true), Runtime::Podman, true},
      {detection(true, true, false, false), Runtime::Podman, false},
      {detection(true, false, false, false), Runtime::Docker, true},
      {detection(false, true, false, false), Runtime::Docker, true},
      // A docker CLI that is really Podman does not make Docker installed.
      {detection(false, true, true, false), Runtime::Docker, false},
      {detection(true, true, true, false), Runtime::Docker, true},
      {detection(false, false, false, false), Runtime::Docker, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine_installed(c.d, c.r), c.installed)
        << c.d.docker_desktop_installed << c.d.docker_cli_found << c.d.docker_cli_is_podman << c.d.podman_cli_found;
  }
}

// Gives each test a fresh data folder, an app that uses it and a fake host in place of the real
// one. A test sets up the host or the state file first and then calls preflight().
class Preflight : public ::testing::Test {
 protected:
  // The test keeps its own pointer to the host that it hands to scoped_, so answers set later,
  // even between two reports in one test, are still seen.
  Preflight() : host_(std::make_shared<testing::FakeHost>()), scoped_(host_) {
    host_->dir_sep = '/';
    host_->list_sep = ':';
    host_->latin1_console = false;
  }
  // Two hits with different line ends, as a lookup may print them: the reader has to cope with the
  // carriage return and with more than one line.
  void ssh_keygen_at(const std::string& path) { host_->where_output["ssh-keygen"] = path + "\r\n/other/ssh-keygen\n"; }
  void write_state(const std::string& bytes) { testing::write_file(state_file_path(app_), bytes); }

  // Returns an empty string on failure, so the caller's comparison fails as well and the error is
  // printed, without reading a result that is not there.
  std::string report(const EngineFacts& facts) {
    auto r = preflight(app_, facts, ssh_);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? to_json(*r).dump() : "";
  }

  // A Linux machine without apt-get: the client cannot be installed.
  SshInstallFacts ssh_;
  // Members are built in this order and destroyed in reverse: app_ needs the path of data_, and
  // scoped_ needs host_.
  testing::TempDir data_;
  testing::TestApp app_{data_.path()};
  std::shared_ptr<testing::FakeHost> host_;
  platform::ScopedHost scoped_;
};

TEST_F(Preflight, ReportsTheFieldsInTheirOrder) {
  ssh_keygen_at("/usr/bin/ssh-keygen");
  const ScriptedEngineFacts facts(detection(false, true, false, false), Runtime::Docker, {"Docker 28.2.2"});
  // The fields are not in alphabetical order, so a plain nlohmann::json object, which sorts its
  // keys, would not pass; the type returned by to_json has to keep the order of insertion.
  EXPECT_EQ(report(facts),
            R"({"docker":"Docker 28.2.2","docker_installed":true,"runtime":"docker","ssh_keygen":true,)"
            R"("runtime_skipped":false,"ssh_client_installable":false,"docker_desktop":true,"engine_refused":false})");
}

TEST_F(Preflight, TheCasesOfTheEngineAndTheTools) {
  struct Case {
    const char* what;
    InstallDetection d;
    std::optional<std::string> label;
    bool ssh_keygen;
    std::string expected;
  };
  // A null docker means that no engine answered, which is separate from docker_installed: the
  // first row has one without the other, the last the reverse. docker_desktop is true here
  // although the detection says no Desktop, because that field follows the facts' own desktop
  // value and not the detection flag.
  const Case cases[] = {
      {"installed, not running", detection(false, false, false, true), std::nullopt, true,
       R"({"docker":null,"docker_installed":true,"runtime":"podman","ssh_keygen":true,"runtime_skipped":false,)"
       R"("ssh_client_installable":false,"docker_desktop":true,"engine_refused":false})"},
      {"no engine at all", detection(false, false, false, false), std::nullopt, false,
       R"({"docker":null,"docker_installed":false,"runtime":"docker","ssh_keygen":false,"runtime_skipped":false,)"
       R"("ssh_client_installable":false,"docker_desktop":true,"engine_refused":false})"},
      {"bare label", detection(false, false, false, true), "Podman", true,
       R"({"docker":"Podman","docker_installed":true,"runtime":"podman","ssh_keygen":true,"runtime_skipped":false,)"
       R"("ssh_client_installable":false,"docker_desktop":true,"engine_refused":false})"},
      // No Podman CLI, a docker that is Podman: Docker is chosen but not
      // installed, and still answers.
      {"docker is podman", detection(false, true, true, false), "Docker 4.3.1", true,
       R"({"docker":"Docker 4.3.1","docker_installed":false,"runtime":"docker","ssh_keygen":true,)"
       R"("runtime_skipped":false,"ssh_client_installable":false,"docker_desktop":true,"engine_refused":false})"},
  };
  for (const auto& c : cases) {
    // The host is shared by all rows, so the previous row's ssh-keygen has to go; otherwise "no
    // engine at all" would still find it.
    host_->where_output.clear();
    if (c.ssh_keygen) ssh_keygen_at("/usr/bin/ssh-keygen");
    // The runtime comes from the real choose_runtime, so each row also checks the choice: a podman
    // CLI gives Podman, no engine gives Docker.
    const ScriptedEngineFacts facts(c.d, choose_runtime(c.d), {c.label});
    EXPECT_EQ(report(facts), c.expected) << c.what;
  }
}

// Docker Engine without Docker Desktop, for a user its socket refuses:
// the report says both, so the page offers no program to open.
TEST_F(Preflight, SaysWhetherDockerDesktopIsHereAndWhetherTheSocketRefusedTheUser) {
  ssh_keygen_at("/usr/bin/ssh-keygen");
  // The runtime is given directly here, so the podman CLI in the detection has no say in it.
  ScriptedEngineFacts facts(detection(false, true, false, true), Runtime::Docker, {std::nullopt});
  facts.refused = true;
  facts.desktop = false;
  EXPECT_EQ(report(facts),
            R"({"docker":null,"docker_installed":true,"runtime":"docker","ssh_keygen":true,)"
            R"("runtime_skipped":false,"ssh_client_installable":false,"docker_desktop":false,"engine_refused":true})");
  // The missing label and the refusal come from the same probe; asking for them separately would
  // make the user wait twice and could give answers that disagree.
  EXPECT_EQ(facts.probes(), 1u);
}

TEST_F(Preflight, SaysWhetherTheClientCanBeInstalledHere) {
  using platform::SshClientInstall;
  // Absolute in this platform's terms, as the install needs its apt-get.
  const std::string apt = std::filesystem::absolute("apt-get").string();
  struct Case {
    const char* what;
    SshInstallFacts ssh;
    bool installable;
  };
  // The Debian way needs apt-get and a way to gain rights: being root is enough without pkexec,
  // and pkexec is enough without root. The last row has both but no apt-get, so it fails. Windows
  // needs none of these facts.
  const Case cases[] = {
      {"Windows", {SshClientInstall::WindowsCapability, {}, std::nullopt}, true},
      {"apt-get, as root", {SshClientInstall::DebianPackage, {true, std::nullopt}, apt}, true},
      {"apt-get through pkexec", {SshClientInstall::DebianPackage, {false, "/usr/bin/pkexec"}, apt}, true},
      {"apt-get, no pkexec", {SshClientInstall::DebianPackage, {false, std::nullopt}, apt}, false},
      {"no apt-get", {SshClientInstall::DebianPackage, {true, "/usr/bin/pkexec"}, std::nullopt}, false},
  };
  const ScriptedEngineFacts facts(detection(false, true, false, false), Runtime::Docker, {"Docker 28.2.2"});
  for (const auto& c : cases) {
    auto r = preflight(app_, facts, c.ssh);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->ssh_client_installable, c.installable) << c.what;
    // Checked in the JSON too, since that is what a reader of the report gets.
    EXPECT_EQ(to_json(*r)["ssh_client_installable"], c.installable) << c.what;
  }
}

TEST_F(Preflight, PassesTheStoredSkipOnAndStillProbes) {
  ssh_keygen_at("/usr/bin/ssh-keygen");
  // The skip is read from the state file and passed on as a field. It does not shorten the work:
  // the label is still filled in and one probe is counted.
  write_state(R"({"vms": [], "runtime_check_skipped": true})");
  const ScriptedEngineFacts facts(detection(false, true, false, false), Runtime::Docker, {"Docker 28.2.2"});
  auto r = preflight(app_, facts);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->docker, "Docker 28.2.2");
  EXPECT_TRUE(r->runtime_skipped);
  EXPECT_EQ(facts.probes(), 1u);
}

TEST_F(Preflight, AStateFileThatCannotBeReadFailsBeforeAnyProbe) {
  write_state("{\"vms\": [");
  const ScriptedEngineFacts facts(detection(false, true, false, false), Runtime::Docker, {"Docker 28.2.2"});
  auto r = preflight(app_, facts);
  ASSERT_FALSE(r);
  // The expected text is taken from read_state_file itself, so the test asks that the error be
  // passed on unchanged and does not depend on its wording.
  auto expected = read_state_file(state_file_path(app_));
  ASSERT_FALSE(expected);
  EXPECT_EQ(r.error(), expected.error());
  // All counters at zero show the order of the steps: a broken state file is noticed before the
  // engine is probed, the detection read or a helper started.
  EXPECT_EQ(facts.probes(), 0u);
  EXPECT_EQ(facts.detection_reads(), 0);
  EXPECT_EQ(host_->helper_runs, 0) << "where ran";
}

}  // namespace
}  // namespace dorvex
