// The folder and file an update is written to before it runs.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

// dir_ is declared before tmpdir_ because its path becomes TMPDIR; new temporary folders then land
// inside it and are removed along with it.
class PrivateFiles : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ScopedEnv tmpdir_{"TMPDIR", dir_.path().string()};
};

TEST_F(PrivateFiles, TheFolderIsNewAndOnlyTheOwners) {
  // With an empty mask the system takes no bits away, so the 0700 found below must come from the
  // call itself and not from a strict umask.
  const mode_t old_mask = ::umask(0);
  auto a = platform::create_private_temp_dir("Dorvex-Halvik-Sandbox-0.1.39-");
  auto b = platform::create_private_temp_dir("Dorvex-Halvik-Sandbox-0.1.39-");
  ::umask(old_mask);
  ASSERT_TRUE(a && b);
  // The same prefix twice has to give two folders, so the name needs a part that differs.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), dir_.path());
  EXPECT_TRUE(a->filename().string().starts_with("Dorvex-Halvik-Sandbox-0.1.39-"));
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  // 07777 also covers the setuid, setgid and sticky bits, which must be clear.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(PrivateFiles, TheFileIsCreatedExclusivelyNeverThroughALink) {
  const auto file = dir_ / "installer.deb";
  ASSERT_TRUE(platform::write_new_file(file, "verified bytes"));
  EXPECT_EQ(testing::read_file(file), "verified bytes");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An existing file is not replaced.
  EXPECT_FALSE(platform::write_new_file(file, "other bytes"));
  EXPECT_EQ(testing::read_file(file), "verified bytes");

  // A link planted at the name is not followed, dangling or not.
  const auto target = dir_ / "elsewhere";
  testing::write_file(target, "keep");
  std::filesystem::create_symlink(target, dir_ / "linked.deb");
  std::filesystem::create_symlink(dir_ / "missing", dir_ / "dangling.deb");
  // Following the first link would overwrite the target; following the dangling one would create
  // the missing file. The checks after these calls make sure that neither happened despite the
  // reported failure.
  EXPECT_FALSE(platform::write_new_file(dir_ / "linked.deb", "bytes"));
  EXPECT_FALSE(platform::write_new_file(dir_ / "dangling.deb", "bytes"));
  EXPECT_EQ(testing::read_file(target), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace dorvex
