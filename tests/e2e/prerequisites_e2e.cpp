// The prerequisite commands through the dispatcher, on the real engine and
// on a machine without any engine.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using testing::driver_call;

std::filesystem::path state_file() {
  return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "us.brenmoor.dorvex" / "state.json";
}

std::string label_prefix() { return testing::engine_cli() == "podman" ? "Podman " : "Docker "; }

TEST(Prerequisites, TheReportOnTheRealEngineFollowsTheStateFile) {
  // The engine's first answer after its start can be slow (the socket
  // service loads on demand); the report is what is measured here.
  (void)testing::engine({"version"});
  std::filesystem::remove(state_file());
  const auto report = driver_call("preflight");
  ASSERT_TRUE(report.ok) << report.error;
  const auto& v = report.value;
  // Keys in their order, the engine's label with its version.
  EXPECT_THAT(report.raw, ::testing::HasSubstr(R"("value":{"docker":")"));
  EXPECT_THAT(report.raw, ::testing::HasSubstr(R"(","docker_installed":true,"runtime":")"));
  ASSERT_TRUE(v["docker"].is_string());
  EXPECT_EQ(v["docker"].get<std::string>().rfind(label_prefix(), 0), 0u) << v["docker"];
  EXPECT_EQ(v["runtime"], testing::engine_cli());
  EXPECT_EQ(v["ssh_keygen"], true);
  EXPECT_EQ(v["runtime_skipped"], false);

  // The skip flag is passed on; the engine is still probed.
  ASSERT_TRUE(driver_call("set_runtime_skip", {{"skipped", true}}).ok);
  const auto skipped = driver_call("preflight");
  ASSERT_TRUE(skipped.ok) << skipped.error;
  EXPECT_EQ(skipped.value["runtime_skipped"], true);
  EXPECT_EQ(skipped.value["docker"], v["docker"]);

  testing::write_file(state_file(), "{\"vms\": [");
  const auto broken = driver_call("preflight");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.error, "EOF while parsing a list at line 1 column 9");
  std::filesystem::remove(state_file());
}

TEST(Prerequisites, StartingAnEngineThatRunsAnswersItsLabel) {
  // Native Podman has no machine to start, and Docker Desktop is not here:
  // the first poll finds the engine.
  const auto started = driver_call("start_docker_desktop");
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_EQ(started.value.get<std::string>().rfind(label_prefix(), 0), 0u) << started.value;
}

TEST(Prerequisites, WithoutAnyEngine) {
  const std::vector<std::string> wrapper = {std::string(DORVEX_E2E_DIR) + "/without-engines"};
  const auto report = testing::driver_call_via(wrapper, "preflight");
  ASSERT_TRUE(report.ok) << report.error;
  // Whether the client can be installed depends on this machine's apt-get and rights.
  auto fields = report.value;
  EXPECT_TRUE(fields["ssh_client_installable"].is_boolean()) << report.raw;
  fields.erase("ssh_client_installable");
  EXPECT_EQ(fields.dump(),
            R"({"docker":null,"docker_installed":false,"runtime":"docker","ssh_keygen":true,"runtime_skipped":false,)"
            R"("docker_desktop":false,"engine_refused":false})");

  const auto start = testing::driver_call_via(wrapper, "start_docker_desktop");
  EXPECT_FALSE(start.ok);
  EXPECT_EQ(start.error, "Chưa thấy Docker hoặc Podman trên máy này. Vui lòng cài một trong hai trước.");
}

}  // namespace
}  // namespace dorvex
