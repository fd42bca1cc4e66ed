// The engine probe against the real engine, through whichever CLI the
// runner set up (see run-engine).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "detect.h"
#include "docker/probe.h"

namespace dorvex {
namespace {

std::string engine() {
  const char* e = std::getenv("E2E_ENGINE");
  return e ? e : "";
}

TEST(RealEngine, TheRuntimeChoiceFollowsTheCli) {
  ASSERT_FALSE(engine().empty()) << "run through tests/e2e/run-engine";
  EXPECT_EQ(chosen_runtime(), engine() == "podman" ? Runtime::Podman : Runtime::Docker);
}

TEST(RealEngine, TheLabelNamesTheEngineAndItsVersion) {
  const auto label = runtime_label();
  ASSERT_TRUE(label.has_value()) << "the engine did not answer";
  const std::string prefix = engine() == "podman" ? "Podman " : "Docker ";
  ASSERT_EQ(label->rfind(prefix, 0), 0u) << *label;
  // The server's version: Podman's "4.3.1", Docker Engine's "20.10.24+dfsg1".
  const std::string version = label->substr(prefix.size());
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(version.find_first_not_of("0123456789.-+abcdefghijklmnopqrstuvwxyz"), std::string::npos) << version;
  EXPECT_TRUE(runtime_engine_ready());
  EXPECT_TRUE(require_engine_running());
}

}  // namespace
}  // namespace dorvex
