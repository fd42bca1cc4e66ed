// The Windows host's real facts: known folders, the environment, the
// folder listing, `where` and `reg` run for real (in the Wine prefix).

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_info.h"
#include "detect.h"
#include "docker/cli.h"
#include "platform/folders.h"
#include "platform/host.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "support/fake_engine.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kEnginePathPrefix = "C:\\Program Files\\Docker\\Docker\\resources\\bin;C:\\Program Files\\RedHat\\Podman";

using testing::ScopedEnv;

RunResult run(std::string program, std::vector<std::string> args) {
  BlockingCommand cmd = hidden_command(program);
  cmd.args = std::move(args);
  return run_blocking(cmd, {});
}

// The whole run has the host of wine_host.cpp in place.
class WindowsHost : public ::testing::Test {};

TEST_F(WindowsHost, KnownFoldersAreTheProfileAndRoamingAppData) {
  const auto profile = platform::profile_dir();
  const auto roaming = platform::user_data_root();
  ASSERT_TRUE(profile && roaming);
  EXPECT_TRUE(profile->is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(*profile));
  EXPECT_TRUE(std::filesystem::is_directory(*roaming));
  EXPECT_THAT(roaming->wstring(), StartsWith(profile->wstring()));
  EXPECT_EQ(platform::app_data_dir(), *roaming / app_info::kIdentifier);

  // The known folders do not follow the Unix variables.
  ScopedEnv home("HOME", "C:\\elsewhere");
  ScopedEnv xdg("XDG_DATA_HOME", "C:\\elsewhere\\data");
  EXPECT_EQ(platform::profile_dir(), profile);
  EXPECT_EQ(platform::user_data_root(), roaming);
}

TEST_F(WindowsHost, ReadsTheEnvironmentWithoutRegardToCase) {
  ScopedEnv var("DORVEX_Mixed_Case", "välue");
  const auto& host = platform::host();
  EXPECT_EQ(host.env("DORVEX_MIXED_CASE"), "välue");
  EXPECT_EQ(host.env("DORVEX_NOT_SET_ANYWHERE"), std::nullopt);
  bool listed = false;
  for (const auto& [name, value] : host.environment()) {
    EXPECT_FALSE(name.empty());
    if (name == "DORVEX_Mixed_Case") listed = value == "välue";
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(host.dir_separator(), '\\');
  EXPECT_EQ(host.path_list_separator(), ';');
}

TEST_F(WindowsHost, TheExecutablesFolderIsFound) {
  const auto dir = platform::executable_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(std::filesystem::exists(*dir / "windows-tests.exe"));
}

TEST_F(WindowsHost, TheTreeSearchListsRealFolders) {
  testing::TempDir root;
  testing::write_file(root / "a" / "b" / "Docker.EXE", "");
  testing::write_file(root / "a" / "b" / "c" / "podman.exe", "");
  const auto& host = platform::host();
  const std::string top = root.path().string();
  EXPECT_EQ(find_exe_in_tree(host, top, "docker.exe", 2), (root / "a" / "b" / "Docker.EXE").string());
  EXPECT_EQ(find_exe_in_tree(host, top, "docker.exe", 1), std::nullopt);
  EXPECT_EQ(find_exe_in_tree(host, top, "podman.exe", 2), std::nullopt);  // three folders down

  const auto entries = host.list_dir(top + "\\a");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "b");
  EXPECT_TRUE((*entries)[0].is_dir);
  EXPECT_FALSE((*entries)[0].is_name_surrogate);
  EXPECT_EQ(host.list_dir(top + "\\missing"), std::nullopt);
}

TEST_F(WindowsHost, WinesWhereStubFindsNothing) {
  // Wine's where.exe prints nothing and exits 0: no path, and the resolver
  // falls back to the bare program name, which then fails to start.
  EXPECT_EQ(where_cli("docker"), std::nullopt);
  EXPECT_EQ(where_first_line("ssh-keygen"), std::nullopt);
  EXPECT_EQ(resolve_cli_path(Runtime::Podman), std::nullopt);
  const EngineCommand cmd = cli_command(Runtime::Podman);
  EXPECT_EQ(cmd.program, "podman");
  EXPECT_EQ(cmd.creation_flags, static_cast<std::uint32_t>(CREATE_NO_WINDOW));
  auto r = run_engine_command(cmd, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RunFailure::Start);
}

TEST_F(WindowsHost, WhereRunsWithTheEnginesFoldersInItsPath) {
  // A `where` of our own, first on PATH, answers for the real one.
  testing::TempDir bin;
  std::filesystem::copy_file(testing::fake_engine_program(), bin / "where.exe");
  testing::FakeEngine engine;
  engine.on({"docker"}, {{.out = "C:\\Tools\\docker.exe\r\nC:\\Other\\docker.exe\r\n"}});
  engine.on({"ssh-keygen"}, {{.out = "C:\\Windows\\System32\\OpenSSH\\ssh-keygen.exe\r\n"}});
  ScopedEnv path("PATH", bin.path().string() + ";" + std::getenv("PATH"));

  EXPECT_EQ(where_cli("docker"), "C:\\Tools\\docker.exe");
  EXPECT_EQ(resolve_cli_path(Runtime::Docker), "C:\\Tools\\docker.exe");
  EXPECT_EQ(where_first_line("ssh-keygen"), "C:\\Windows\\System32\\OpenSSH\\ssh-keygen.exe");

  const auto calls = engine.calls();
  ASSERT_EQ(calls.size(), 3u);
  // where_cli adds the engines' folders to PATH; where_first_line does not.
  EXPECT_THAT(calls[0].env.value("PATH", ""), StartsWith(kEnginePathPrefix + ";" + bin.path().string()));
  EXPECT_THAT(calls[2].args, ::testing::ElementsAre("ssh-keygen"));
  EXPECT_THAT(calls[2].env.value("PATH", ""), StartsWith(bin.path().string()));
}

TEST_F(WindowsHost, RegistryPathValuesAreReadBackThroughReg) {
  // The Wine prefix is the test run's own, so its user key may be changed.
  testing::TempDir root;
  std::filesystem::create_directories(root / "bin");
  std::filesystem::copy_file(testing::fake_engine_program(), root / "bin" / "docker.exe");
  ScopedEnv var("DORVEX_REG_ROOT", root.path().string());
  auto added = run("reg", {"add", "HKCU\\Environment", "/v", "Path", "/t", "REG_EXPAND_SZ", "/d",
                           "%DORVEX_REG_ROOT%\\bin; C:\\Unused Folder ;;", "/f"});
  ASSERT_TRUE(added && added.output().success()) << (added ? added.output().err : added.error().message);

  const auto& host = platform::host();
  const auto output = host.registry_path_query("HKCU\\Environment");
  ASSERT_TRUE(output);
  EXPECT_THAT(*output, HasSubstr("REG_EXPAND_SZ"));
  const auto lookup = [&](const std::string& name) { return host.env(name); };
  EXPECT_THAT(reg_output_path_dirs(*output, lookup),
              ::testing::ElementsAre(root.path().string() + "\\bin", "C:\\Unused Folder"));
  // The resolver finds the engine in a folder that only the registry names.
  EXPECT_EQ(resolve_cli_path(Runtime::Docker), root.path().string() + "\\bin\\docker.exe");

  auto removed = run("reg", {"delete", "HKCU\\Environment", "/v", "Path", "/f"});
  ASSERT_TRUE(removed && removed.output().success());
  EXPECT_EQ(host.registry_path_query("HKCU\\NoSuchKeyOfOurs"), std::nullopt);
}

}  // namespace
}  // namespace dorvex
