// A sandbox recreated past the depth at which the engine's storage refuses
// an image chain: its image stays shallow, and it keeps its files, its
// image's configuration, its volumes and its port.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "docker/container.h"
#include "docker/heal_flatten.h"
#include "docker/recreate.h"
#include "support/e2e.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using testing::driver_call;
using testing::engine;

// Measured here with a container that changes one file a time: Docker
// Engine 20.10 refuses a commit past 125 layers, Podman 4.3 cannot mount an
// image of 129.
constexpr int kEngineDepthLimit = 125;
// From three layers short of it, past both.
constexpr int kRecreations = 8;

class RecreationDepth : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"Dockerfile", "entrypoint.sh"}) {
      std::filesystem::copy_file(std::filesystem::path(DORVEX_RESOURCE_DIR) / f, resources_ / f);
    }
  }
  void TearDown() override {
    testing::remove_container(name_, true);
    testing::remove_container(name_ + "-deep", false);
    testing::remove_heal_images(name_);
    for (const auto& image : {deep_, deep_ + "-from"}) engine({"rmi", image});
  }

  std::string inspect(const std::string& format, const std::string& object, const char* kind = "container") {
    const auto r = engine({kind, "inspect", "--format", format, object});
    EXPECT_TRUE(r.success()) << format << ": " << r.err;
    return std::string(text::trim(r.out));
  }
  int depth_of(const std::string& image) { return std::stoi(inspect("{{len .RootFS.Layers}}", image, "image")); }
  int sandbox_depth() { return depth_of(inspect("{{.Image}}", name_)); }
  std::string as_root(const std::string& script) {
    const auto r = engine({"exec", name_, "sh", "-c", script});
    EXPECT_TRUE(r.success()) << script << ": " << r.err;
    return r.out;
  }

  // Puts the sandbox onto an image a few layers short of the engine's
  // limit, as years of recreations would have: its files committed, then
  // one layer per small file on top.
  void make_deep(std::uint16_t port) {
    ASSERT_TRUE(engine({"commit", name_, deep_ + "-from"}).success());
    const int missing = kEngineDepthLimit - 3 - depth_of(deep_ + "-from");
    ASSERT_GT(missing, 0);
    testing::TempDir context{"e2e-deep"};
    std::string dockerfile = "FROM " + deep_ + "-from\n";
    for (int i = 0; i < missing; ++i) {
      testing::write_file(context / ("l" + std::to_string(i)), std::to_string(i) + "\n");
      dockerfile += "COPY l" + std::to_string(i) + " /var/tmp/layers/\n";
    }
    testing::write_file(context / "Dockerfile", dockerfile);
    const auto built = engine({"build", "-q", "-t", deep_, context.path().string()});
    ASSERT_TRUE(built.success()) << built.err;
    // The sandbox itself, moved onto it as a recreation does.
    ASSERT_TRUE(engine({"rename", name_, name_ + "-deep"}).success());
    auto created = create_sandbox_container(name_, deep_, {}, port);
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(engine({"stop", name_ + "-deep"}).success());
    ASSERT_TRUE(engine({"start", name_}).success());
    testing::remove_container(name_ + "-deep", false);
  }

  std::string name_ = testing::unique_name("e2e-depth");
  std::string deep_ = "localhost/" + name_ + ":deep";
  testing::TempDir resources_{"e2e-resources"};
};

TEST_F(RecreationDepth, ASandboxRecreatedPastTheEnginesLimitKeepsWorking) {
  const auto created = driver_call("install_vm", {{"opts", {{"vm_name", name_}, {"key_name", "dorvex_halvik"}}}},
                                   {"--resource-dir", resources_.path().string()});
  ASSERT_TRUE(created.ok) << created.error;
  const auto port = container_ssh_port(name_);
  ASSERT_TRUE(port);
  as_root("echo in-the-image > /var/tmp/dorvex-depth && echo in-the-home > /home/ubuntu/depth && "
          "chown ubuntu /home/ubuntu/depth");
  const auto labels = nlohmann::json::parse(inspect("{{json .Config.Labels}}", "dorvex-halvik:local", "image"));
  make_deep(*port);
  ASSERT_GE(sandbox_depth(), kEngineDepthLimit - 3);

  for (int i = 0; i < kRecreations; ++i) {
    SCOPED_TRACE("recreation " + std::to_string(i + 1));
    ::sleep(1);  // each recreation's backup and image have a name of their own
    const Status s = recreate_keeping_port(name_, {});
    ASSERT_TRUE(s) << s.error();
    EXPECT_LE(sandbox_depth(), static_cast<int>(kMaxHealLayers));
  }
  EXPECT_LE(sandbox_depth(), kRecreations);  // laid down as one layer on the way
  EXPECT_EQ(container_ssh_port(name_), port);
  const auto home = inspect("{{range .Mounts}}{{if eq .Destination \"/home/ubuntu\"}}{{.Name}}{{end}}{{end}}", name_);
  EXPECT_EQ(home, "dorvex-halvik-home-" + name_);
  // The image's labels (a commit adds the container's own).
  const auto kept = nlohmann::json::parse(inspect("{{json .Config.Labels}}", inspect("{{.Image}}", name_), "image"));
  for (const auto& [key, value] : labels.items()) EXPECT_EQ(kept.value(key, nlohmann::json()), value) << key;
  EXPECT_THAT(inspect("{{json .Config.ExposedPorts}}", inspect("{{.Image}}", name_), "image"),
              ::testing::HasSubstr("22/tcp"));
  const auto r = testing::ssh_through_alias_when_up(name_, "cat /var/tmp/dorvex-depth ~/depth; ls /var/tmp/layers | wc -l");
  ASSERT_TRUE(r.success()) << r.err;
  EXPECT_EQ(r.out, "in-the-image\nin-the-home\n" + std::to_string(kEngineDepthLimit - 3 - depth_of(deep_ + "-from")) +
                       "\n");
}

}  // namespace
}  // namespace dorvex
