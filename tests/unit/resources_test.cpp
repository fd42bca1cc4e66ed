/*
 * Checks on a temporary tree how find_resource_dir picks between the program's own folder and a
 * share folder beside bin, with a Dockerfile as the marker.
 */
#include "platform/resources.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;

TEST(ResourceDir, FoundBesideTheProgramOrInTheShareFolderElseWhereItBelongs) {
  testing::TempDir root;
  const fs::path build = root / "build" / "app";
  const fs::path bin = root / "prefix" / "bin";
  const fs::path share = root / "prefix" / "share" / "dorvex-halvik-sandbox";
  fs::create_directories(build);
  fs::create_directories(bin);

  // Nothing anywhere: the folder whose missing files the creation names.
  EXPECT_EQ(platform::find_resource_dir(build), build);
  // The share path is expected even though that folder was never created.
  EXPECT_EQ(platform::find_resource_dir(bin), share);

  testing::write_file(build / "Dockerfile", "FROM x\n");
  EXPECT_EQ(platform::find_resource_dir(build), build);
  testing::write_file(share / "Dockerfile", "FROM x\n");
  EXPECT_EQ(platform::find_resource_dir(bin), share);
  // Both candidates now hold a Dockerfile, so this pins the precedence: the one beside the program
  // wins.
  testing::write_file(bin / "Dockerfile", "FROM x\n");
  EXPECT_EQ(platform::find_resource_dir(bin), bin);
}

}  // namespace
}  // namespace dorvex
