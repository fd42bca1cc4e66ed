/*
 * Checks how a command that needs root is put together: run directly as root, otherwise handed to
 * pkexec, or refused with a message. privilege_facts gathers what is known about the user and
 * pkexec, and privileged_command turns those facts and an argument list into a command. The tests
 * look at the resulting command and start nothing.
 */
#include "installer/privileged.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/privilege.h"
#include "support/fake_host.h"

namespace dorvex {
namespace {

using ::testing::ElementsAre;

// The program comes first, by its absolute path, followed by its arguments.
const std::vector<std::string> kInstall = {"/usr/bin/apt-get", "install", "-y", "openssh-client"};

TEST(Privilege, RootIsTheEffectiveUser) { EXPECT_EQ(platform::running_as_root(), ::geteuid() == 0); }

TEST(PrivilegedCommand, AsRootTheProgramRunsDirectly) {
  // Root does not need pkexec, so its presence must make no difference to the command.
  for (const auto& pkexec : {std::optional<std::string>(), std::optional<std::string>("/usr/bin/pkexec")}) {
    auto cmd = privileged_command(kInstall, {.as_root = true, .pkexec = pkexec});
    ASSERT_TRUE(cmd) << cmd.error();
    EXPECT_EQ(cmd->spec.program, "/usr/bin/apt-get");
    EXPECT_THAT(cmd->spec.args, ElementsAre("install", "-y", "openssh-client"));
    // The runner is the bare name of whatever is started first, so it changes to pkexec when the
    // command goes through that, while the program keeps its full path.
    EXPECT_EQ(cmd->runner, "apt-get");
    EXPECT_TRUE(cmd->spec.env.empty());
  }
}

TEST(PrivilegedCommand, OtherwiseThroughPkexecByItsPath) {
  auto cmd = privileged_command(kInstall, {.as_root = false, .pkexec = "/usr/bin/pkexec"});
  ASSERT_TRUE(cmd) << cmd.error();
  EXPECT_EQ(cmd->spec.program, "/usr/bin/pkexec");
  // pkexec becomes the program and the real one moves to the front of its arguments, still by
  // absolute path.
  EXPECT_THAT(cmd->spec.args, ElementsAre("/usr/bin/apt-get", "install", "-y", "openssh-client"));
  EXPECT_EQ(cmd->runner, "pkexec");
}

TEST(PrivilegedCommand, Refusals) {
  PrivilegeFacts root;
  root.as_root = true;
  PrivilegeFacts user_with_pkexec;
  user_with_pkexec.pkexec = "/usr/bin/pkexec";
  const std::string not_absolute = "privileged command: the program must be given by its absolute path";
  // A bare or relative name would be looked up where anyone can put a
  // program of that name.
  EXPECT_EQ(privileged_command(kInstall, PrivilegeFacts{}).error(), kNoPkexecMessage);
  EXPECT_EQ(privileged_command({"apt-get", "install"}, root).error(), not_absolute);
  EXPECT_EQ(privileged_command({"./apt-get"}, user_with_pkexec).error(), not_absolute);
  // An empty list has no program at all and gets the same answer as a relative one, so the first
  // element must not be read unchecked.
  EXPECT_EQ(privileged_command({}, root).error(), not_absolute);
  EXPECT_EQ(privileged_command({"/usr/bin/apt-get", ""}, root).error(), "privileged command: empty argument");
}

TEST(PrivilegedCommand, PkexecIsFoundOnlyAtItsFixedPlacesInTheirOrder) {
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"/usr/bin/pkexec"}, "/usr/bin/pkexec"},
      {{"/bin/pkexec"}, "/bin/pkexec"},
      {{"/bin/pkexec", "/usr/bin/pkexec"}, "/usr/bin/pkexec"},
      // Anywhere else, on PATH or not, it is not taken.
      {{"/usr/local/bin/pkexec", "/home/user/bin/pkexec", "/tmp/pkexec"}, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::FakeHost host;
    host.dir_sep = '/';
    // PATH names exactly the folders of the last row, so a search along PATH would find pkexec
    // there and fail the test.
    host.set_env("PATH", "/usr/local/bin:/home/user/bin:/tmp");
    for (const auto& f : c.files) host.file(f);
    // pkexec is looked up for root as well; ignoring it is left to privileged_command.
    for (bool root : {false, true}) {
      const PrivilegeFacts facts = privilege_facts(host, root);
      EXPECT_EQ(facts.as_root, root);
      EXPECT_EQ(facts.pkexec, c.found) << ::testing::PrintToString(c.files);
    }
  }
  // A folder of that name is no program.
  testing::FakeHost host;
  host.dir_sep = '/';
  host.dir("/usr/bin/pkexec");
  EXPECT_EQ(privilege_facts(host, false).pkexec, std::nullopt);
  // Without arguments the facts describe the running process, so the expected value depends on who
  // runs the test.
  EXPECT_EQ(privilege_facts().as_root, ::geteuid() == 0);
}

}  // namespace
}  // namespace dorvex
