// The engine resolver's rules, checked with the facts of a Windows machine.
#include "docker/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_host.h"

namespace dorvex {
namespace {

using testing::FakeHost;
using Kind = FakeHost::Kind;

const std::string kDockerDesktopCli = "C:\\Program Files\\Docker\\Docker\\resources\\bin\\docker.exe";
const std::string kDockerPathDir = "C:\\Program Files\\Docker\\Docker\\resources\\bin";
const std::string kPodmanPathDir = "C:\\Program Files\\RedHat\\Podman";

// Makes an environment lookup from a map. The lambda keeps its own copy, so it outlives the
// argument, and a missing name gives nullopt rather than an empty string. Names are compared with
// their letter case.
EnvLookup lookup_from(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// In "a%%b" the two signs enclose an empty name, which is not set, so both go and "ab" is left. A
// sign without a partner stays, along with the text after it.
TEST(ExpandPercentVars, ReplacesSetVariablesAndDropsUnsetOnes) {
  const auto env = lookup_from({{"SystemRoot", "C:\\Windows"}, {"A", "%B%"}, {"B", "no"}});
  struct Case { const char* in; const char* out; };
  for (const Case& c : {
           Case{"%SystemRoot%\\system32", "C:\\Windows\\system32"},
           Case{"%Unset%\\bin", "\\bin"},
           Case{"a%%b", "ab"},
           Case{"%A%", "%B%"},  // inserted values are not expanded again
           Case{"x%Unterminated\\bin", "x%Unterminated\\bin"},
           Case{"no refs", "no refs"},
           Case{"%SystemRoot%%SystemRoot%", "C:\\WindowsC:\\Windows"},
       }) {
    EXPECT_EQ(expand_percent_vars(c.in, env), c.out) << c.in;
  }
}

TEST(RegOutput, TakesTheFoldersOfPathLinesOnly) {
  const std::string output =
      "\r\n"
      "HKEY_CURRENT_USER\\Environment\r\n"
      "    Path    REG_EXPAND_SZ    %SystemRoot%\\system32;%Unset%\\bin;;  C:\\Tools  ;%Open\\x\r\n"
      "\r\n";
  // The Path value yields four folders: the unset variable drops out but leaves "\bin", the empty
  // item between two semicolons is skipped, "C:\Tools" loses its spaces, and "%Open\x" stays as it
  // is because its sign is never closed.
  const auto dirs = reg_output_path_dirs(output, lookup_from({{"SystemRoot", "C:\\Windows"}}));
  EXPECT_THAT(dirs, ::testing::ElementsAre("C:\\Windows\\system32", "\\bin", "C:\\Tools", "%Open\\x"));
  // An error message has no Path line, so it reads as an empty list, not as a failure.
  EXPECT_TRUE(reg_output_path_dirs("ERROR: The system was unable to find the specified registry key\r\n",
                                   lookup_from({}))
                  .empty());
}

// Folders are compared as exact text. A trailing backslash or other letter case counts as a
// different folder, so the configured spelling is added again in front. An empty PATH gets no
// trailing separator, and nullopt means that nothing was missing.
TEST(PathStep, PutsOnlyTheMissingFoldersInFront) {
  const std::vector<std::string> folders = {kDockerPathDir, kPodmanPathDir};
  struct Case { std::string old_path; std::optional<std::string> expected; };
  for (const Case& c : {
           Case{kDockerPathDir + ";C:\\Other", kPodmanPathDir + ";" + kDockerPathDir + ";C:\\Other"},
           Case{kDockerPathDir + "\\;C:\\Other", kDockerPathDir + ";" + kPodmanPathDir + ";" + kDockerPathDir + "\\;C:\\Other"},
           Case{"", kDockerPathDir + ";" + kPodmanPathDir},
           Case{kPodmanPathDir + ";" + kDockerPathDir, std::nullopt},
           Case{"c:\\program files\\redhat\\podman;" + kDockerPathDir, kPodmanPathDir + ";c:\\program files\\redhat\\podman;" + kDockerPathDir},
       }) {
    EXPECT_EQ(path_with_engine_folders(c.old_path, ';', folders), c.expected) << c.old_path;
  }
  // The Linux facts: no folders, the PATH is never touched.
  EXPECT_EQ(path_with_engine_folders("/usr/bin:/bin", ':', {}), std::nullopt);
}

// With a depth of 2, Base\a\b is still searched and Base\a\b\c is not. The file name matches
// whatever its letter case, and the result keeps the spelling found on disk.
TEST(FindExeInTree, SearchesTwoLevelsAndNeverFollowsLinks) {
  auto h = FakeHost::windows();
  h->file("C:\\Base\\a\\b\\DOCKER.EXE");
  EXPECT_EQ(find_exe_in_tree(*h, "C:\\Base", "docker.exe", 2), "C:\\Base\\a\\b\\DOCKER.EXE");

  auto deep = FakeHost::windows();
  deep->file("C:\\Base\\a\\b\\c\\docker.exe");
  EXPECT_EQ(find_exe_in_tree(*deep, "C:\\Base", "docker.exe", 2), std::nullopt);

  // Each of the three links would lead to a docker.exe if it were followed. Even a file link with
  // the right name is passed over here, whereas a fixed candidate path may be one.
  auto links = FakeHost::windows();
  links->link("C:\\Base\\junction", Kind::Junction).file("C:\\Base\\junction\\docker.exe");
  links->link("C:\\Base\\linked", Kind::DirLink).file("C:\\Base\\linked\\docker.exe");
  links->link("C:\\Base\\docker.exe", Kind::FileLink, "C:\\real\\docker.exe");
  EXPECT_EQ(find_exe_in_tree(*links, "C:\\Base", "docker.exe", 2), std::nullopt);

  EXPECT_EQ(find_exe_in_tree(*h, "C:\\Missing", "docker.exe", 2), std::nullopt);
}

// The host's counters show that the search ends at the first hit, before it lists folders or
// starts a helper program.
TEST(ResolveCliPath, AFixedCandidateWinsWithoutListingsOrHelpers) {
  auto h = FakeHost::windows();
  h->set_env("ProgramFiles", "C:\\Program Files");
  h->file(kDockerDesktopCli);
  EXPECT_EQ(resolve_cli_path(*h, Runtime::Docker), kDockerDesktopCli);
  EXPECT_EQ(h->listings, 0);
  EXPECT_EQ(h->helper_runs, 0);
}

TEST(ResolveCliPath, AFolderNamedLikeTheExecutableDoesNotCountButALinkToAFileDoes) {
  auto folder = FakeHost::windows();
  folder->dir(kDockerDesktopCli);
  // Existence is not enough: the path is there, but as a folder, and no later step finds anything
  // else.
  EXPECT_EQ(resolve_cli_path(*folder, Runtime::Docker), std::nullopt);

  auto link = FakeHost::windows();
  link->link(kDockerDesktopCli, Kind::FileLink, "C:\\elsewhere\\docker.exe");
  EXPECT_EQ(resolve_cli_path(*link, Runtime::Docker), kDockerDesktopCli);
}

TEST(ResolveCliPath, TriesInstallFoldersInOrderThenTheirTrees) {
  // ProgramFiles is set but holds no Podman, so the search has to go on to the folder under
  // LOCALAPPDATA.
  auto h = FakeHost::windows();
  h->set_env("ProgramFiles", "C:\\Program Files").set_env("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
  h->file("C:\\Users\\u\\AppData\\Local\\Programs\\Podman\\bin\\podman.exe");
  EXPECT_EQ(resolve_cli_path(*h, Runtime::Podman), "C:\\Users\\u\\AppData\\Local\\Programs\\Podman\\bin\\podman.exe");

  auto tree = FakeHost::windows();
  tree->set_env("LOCALAPPDATA", "C:\\L");
  // The file lies below a package folder and a version folder, where the search through the trees
  // has to find it.
  tree->file("C:\\L\\Microsoft\\WinGet\\Packages\\RedHat.Podman_x\\v5\\podman.exe");
  EXPECT_EQ(resolve_cli_path(*tree, Runtime::Podman), "C:\\L\\Microsoft\\WinGet\\Packages\\RedHat.Podman_x\\v5\\podman.exe");
}

TEST(ResolveCliPath, FallsBackToTheRegistryThenWhere) {
  auto h = FakeHost::windows();
  h->set_env("Tools", "D:\\tools");
  // %Tools% becomes D:\tools, so the first folder of the value is D:\tools\docker, which holds the
  // file. The second folder, C:\x, is not on this host.
  h->registry["HKCU\\Environment"] = "\r\nHKEY_CURRENT_USER\\Environment\r\n    Path    REG_EXPAND_SZ    %Tools%\\docker;C:\\x\r\n";
  h->file("D:\\tools\\docker\\docker.exe");
  EXPECT_EQ(resolve_cli_path(*h, Runtime::Docker), "D:\\tools\\docker\\docker.exe");

  auto w = FakeHost::windows();
  // The first line wins, without its spaces and carriage return. Neither file is added to this
  // host, so the path is taken as printed.
  w->where_output["podman"] = "  C:\\first\\podman.exe  \r\nC:\\second\\podman.exe\r\n";
  EXPECT_EQ(resolve_cli_path(*w, Runtime::Podman), "C:\\first\\podman.exe");

  EXPECT_EQ(resolve_cli_path(*FakeHost::windows(), Runtime::Docker), std::nullopt);
}

TEST(CliCommand, WithoutAnyCliTheBareNameFailsToStart) {
  auto h = FakeHost::windows();
  h->set_env("PATH", "C:\\Windows");
  // Must be in place before cli_command, which takes no host argument and would otherwise not see
  // these facts.
  platform::ScopedHost scoped(h);
  EngineCommand cmd = cli_command(Runtime::Docker);
  EXPECT_EQ(cmd.program, "docker");
  EXPECT_EQ(cmd.creation_flags, CREATE_NO_WINDOW);
  EXPECT_FALSE(cmd.kill_on_abandon);
  ASSERT_NE(cmd.env_value("PATH"), nullptr);
  // Both engine folders go in front although neither was added to this host: the PATH step does
  // not ask whether they exist.
  EXPECT_EQ(*cmd.env_value("PATH"), kDockerPathDir + ";" + kPodmanPathDir + ";C:\\Windows");
  cmd.arg("version");
  const RunResult run = run_engine_command(cmd, {});
  ASSERT_FALSE(run);
  // A program that cannot be found is reported as a failure to start, apart from a run that ends
  // with an error status.
  EXPECT_EQ(run.error().kind, RunFailure::Start);
  EXPECT_EQ(run.error().message, "No such file or directory (os error 2)");
}

TEST(HiddenCommand, OnLinuxLeavesThePathAlone) {
  BlockingCommand cmd = hidden_command("ssh-keygen");
  EXPECT_EQ(cmd.creation_flags, CREATE_NO_WINDOW);
  // Null means that the command carries no PATH of its own, which differs from carrying an empty
  // one.
  EXPECT_EQ(cmd.env_value("PATH"), nullptr);
}

// A byte's value is taken as its code point and written as UTF-8. 0xE9 is U+00E9: its top two bits
// give 0xC3 and its low six, 0x29, give 0xA9. So 0x80 becomes U+0080 (C2 80), not the euro sign it
// would be in Windows-1252.
TEST(DecodeConsoleBytes, ReadsEachByteAsOneCharacter) {
  EXPECT_EQ(decode_console_bytes("C:\\Users\\Ren\xE9\\bin"), "C:\\Users\\Ren\xC3\xA9\\bin");
  EXPECT_EQ(decode_console_bytes("\x80\xFF"), "\xC2\x80\xC3\xBF");
  EXPECT_EQ(decode_console_bytes("plain"), "plain");
}

}  // namespace
}  // namespace dorvex
