/*
 * Runs install_ssh_client against a fake program and compares the status it returns, the events
 * the app receives and the arguments the program was started with. What the machine offers is
 * handed in through SshInstallFacts, so a test takes a tool away by resetting one field. The table
 * tests build a TestApp for each case, which keeps the events of one case out of the next. The
 * Windows command is built and compared but not run, and the last test covers the exit status text
 * used in the failure messages.
 */
#include "installer/ssh_client_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "installer/exit_status.h"
#include "support/fake_engine.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

using ::testing::ElementsAre;
using testing::FakeEngine;
using testing::FakeReply;

// The program's path comes first because pkexec runs its first argument; -y keeps apt-get from
// stopping at its confirmation question.
const std::vector<std::string> kAptInstall = {"/usr/bin/apt-get", "install", "-y", "openssh-client"};

// The payloads as sent, key order included: stage, percent, message.
const auto kInstalling = std::make_pair(std::string("installer-progress"),
                                        std::string(R"({"stage":"installing","percent":null,"message":"Đang bật OpenSSH Client…"})"));
const auto kDone = std::make_pair(std::string("installer-progress"),
                                  std::string(R"({"stage":"done","percent":100,"message":"Đã bật OpenSSH Client"})"));

// The fake engine stands in for the privilege helper (pkexec) or, as root,
// for apt-get itself.
class SshClientInstall : public ::testing::Test {
 protected:
  SshInstallFacts through_pkexec() const {
    SshInstallFacts f;
    f.privilege.pkexec = helper_.program().string();
    f.apt_get = "/usr/bin/apt-get";
    return f;
  }
  void helper_answers(FakeReply reply) { helper_.otherwise(std::move(reply)); }

  FakeEngine helper_;
  testing::TempDir data_;
  // Has to stay below data_: members are built in the order of their declaration, and this one
  // takes data_'s path.
  testing::TestApp app_{data_.path()};
};

TEST_F(SshClientInstall, ASuccessSendsBothEventsInOrder) {
  helper_answers({.out = "Setting up openssh-client ...\n"});
  ASSERT_TRUE(install_ssh_client(app_, through_pkexec()));
  EXPECT_THAT(app_.event_texts(), ElementsAre(kInstalling, kDone));
  // The helper gets the program by its absolute path and fixed arguments.
  EXPECT_THAT(helper_.call_args(), ElementsAre(kAptInstall));
}

TEST_F(SshClientInstall, TheHelpersFailuresKeepItsStatusAndTrimmedStderr) {
  struct Case {
    FakeReply reply;
    std::string error;
  };
  // Each text is the runner's name, the status and the trimmed stderr. The line break at the end
  // goes, the blank line within the first message stays, and an empty stderr still leaves the ": "
  // at the end.
  const Case cases[] = {
      // Refused at the prompt, and no authentication agent.
      {{.exit = 126, .err = "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n"},
       "pkexec exited with exit code: 126: Error executing command as another user: Not authorized\n\n"
       "This incident has been reported."},
      {{.exit = 127, .err = "Error executing command as another user: No authentication agent found.\n"},
       "pkexec exited with exit code: 127: Error executing command as another user: No authentication agent found."},
      // apt-get's own failure, passed through.
      {{.exit = 100, .err = "E: Unable to locate package openssh-client\n"},
       "pkexec exited with exit code: 100: E: Unable to locate package openssh-client"},
      {{.exit = 1, .err = ""}, "pkexec exited with exit code: 1: "},
  };
  for (const auto& c : cases) {
    FakeEngine helper;
    helper.otherwise(c.reply);
    SshInstallFacts f = through_pkexec();
    f.privilege.pkexec = helper.program().string();
    testing::TestApp app(data_.path());
    const Status s = install_ssh_client(app, f);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.error);
    EXPECT_THAT(app.event_texts(), ElementsAre(kInstalling)) << c.error;
  }
}

TEST_F(SshClientInstall, AsRootAptGetRunsDirectlyAndNamesItself) {
  helper_answers({.exit = 100, .err = "E: Could not get lock /var/lib/dpkg/lock-frontend\n"});
  testing::TempDir bin;
  // The link gives the fake program the name apt-get, while its calls are still read from helper_.
  std::filesystem::create_symlink(helper_.program(), bin / "apt-get");
  SshInstallFacts f;
  f.privilege.as_root = true;
  f.apt_get = (bin / "apt-get").string();
  const Status s = install_ssh_client(app_, f);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "apt-get exited with exit code: 100: E: Could not get lock /var/lib/dpkg/lock-frontend");
  EXPECT_THAT(helper_.call_args(), ElementsAre(std::vector<std::string>{"install", "-y", "openssh-client"}));
}

TEST_F(SshClientInstall, MissingToolsAndAHelperThatCannotStart) {
  SshInstallFacts no_apt = through_pkexec();
  no_apt.apt_get.reset();
  SshInstallFacts no_pkexec = through_pkexec();
  no_pkexec.privilege.pkexec.reset();
  SshInstallFacts gone = through_pkexec();
  // The path is set but leads to no file, so the start itself fails. No process ran, hence the
  // bare system error without "exited with".
  gone.privilege.pkexec = (data_ / "no-such-pkexec").string();
  const std::pair<SshInstallFacts, std::string> cases[] = {
      {no_apt, kNoAptMessage},
      {no_pkexec, kNoPkexecMessage},
      {gone, "No such file or directory (os error 2)"},
  };
  for (const auto& [facts, error] : cases) {
    testing::TestApp app(data_.path());
    const Status s = install_ssh_client(app, facts);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), error);
    // The first event goes out even when a tool is missing, and no done event follows a failure.
    EXPECT_THAT(app.event_texts(), ElementsAre(kInstalling));
  }
  EXPECT_TRUE(helper_.call_args().empty());
}

TEST_F(SshClientInstall, AnEventThatCannotBeSentChangesNothing) {
  class DeafApp : public testing::TestApp {
   public:
    using TestApp::TestApp;
    // The result must rest on the helper's exit alone: a lost progress event does not turn a
    // finished install into a failed one.
    Status emit(const std::string&, const nlohmann::ordered_json&) override { return fail("no window"); }
  } app(data_.path());
  helper_answers({});
  EXPECT_TRUE(install_ssh_client(app, through_pkexec()));
}

TEST(SshClientInstallWindows, TheElevatedPowerShellReportsItsExitCode) {
  // -PassThru gives $p the elevated process and -Wait holds on until it has ended; both are needed
  // to hand its exit code on. Stop makes a refused elevation end the command as an error, where it
  // would otherwise go on to the exit with an empty $p.
  EXPECT_THAT(powershell_capability_args(),
              ElementsAre("-NoProfile", "-Command",
                          "$ErrorActionPreference = 'Stop'; "
                          "$p = Start-Process powershell -Verb RunAs -ArgumentList "
                          "'-NoProfile','-Command','Add-WindowsCapability -Online -Name OpenSSH.Client~~~~0.0.1.0' "
                          "-Wait -PassThru; exit $p.ExitCode"));
  SshInstallFacts f;
  f.kind = platform::SshClientInstall::WindowsCapability;
  auto cmd = ssh_client_install_command(f);
  ASSERT_TRUE(cmd) << cmd.error();
  EXPECT_EQ(cmd->spec.program, "powershell");
  EXPECT_EQ(cmd->spec.args, powershell_capability_args());
  EXPECT_EQ(cmd->spec.creation_flags, CREATE_NO_WINDOW);
  EXPECT_TRUE(cmd->spec.env.empty());
  EXPECT_EQ(cmd->runner, "PowerShell");
}

TEST(ExitStatusText, DecimalHexadecimalAndSignals) {
  EXPECT_EQ(exit_code_text(1), "exit code: 1");
  // The highest value tested as decimal; the next two have the top bit set and show as
  // hexadecimal.
  EXPECT_EQ(exit_code_text(0x7fffffff), "exit code: 2147483647");
  EXPECT_EQ(exit_code_text(0x80070005), "exit code: 0x80070005");
  EXPECT_EQ(exit_code_text(0xc000013a), "exit code: 0xc000013a");
  ProcessOutput killed;
  killed.signal = 9;
  EXPECT_EQ(exit_status_text(killed), "signal: 9");
  ProcessOutput failed;
  failed.exited = true;
  failed.exit_code = 1;
  failed.err = "\n  access denied \r\n";
  EXPECT_EQ(exited_with_text("PowerShell", failed), "PowerShell exited with exit code: 1: access denied");
  // Bytes that are not UTF-8 show as U+FFFD.
  failed.err = " \r\n bad \xff\xfe bytes \n\t";
  // Each of the two bytes gets its own replacement character, EF BF BD in UTF-8, and the white
  // space at both ends is still trimmed.
  EXPECT_EQ(exited_with_text("pkexec", failed), "pkexec exited with exit code: 1: bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
}

}  // namespace
}  // namespace dorvex
