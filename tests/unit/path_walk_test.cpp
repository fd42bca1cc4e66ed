// How a path resolves, link by link, on a real file tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;

TEST(PathWalk, FollowsEachLinkWhereItIsMetAndNamesWhereItLies) {
  testing::TempDir dir{"walk"};
  // Made canonical first, because the temporary folder may itself lie behind a link; that link
  // would then appear among the links met and spoil the expected lists.
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "real" / "sub");
  testing::write_file(root / "file", "x");
  fs::create_directory_symlink(root / "real", root / "abs");
  fs::create_directory_symlink("real/sub", root / "rel");
  fs::create_directory_symlink("abs", root / "chain");
  // A relative target counts from the folder that holds the link, so ../real inside real leads
  // back to real itself, and one path can pass through this link repeatedly.
  fs::create_directory_symlink("../real", root / "real" / "up");
  // The two links name each other, so following either one reaches no file and has to end in an
  // error.
  fs::create_symlink("loop2", root / "loop1");
  fs::create_symlink("loop1", root / "loop2");

  struct Case {
    fs::path path;
    fs::path resolved;
    std::vector<fs::path> links;
  };
  // Links are listed by where they lie, in the order met, and again on each meeting:
  // real/up/up/sub goes through up back to real, through up once more, then into sub, so up
  // appears twice.
  for (const Case& c : std::vector<Case>{
           {root / "real" / "." / "sub" / "", root / "real" / "sub", {}},
           {root / "abs" / "sub", root / "real" / "sub", {root / "abs"}},
           {root / "rel" / "", root / "real" / "sub", {root / "rel"}},
           // A link to a link: both are met.
           {root / "chain" / "sub", root / "real" / "sub", {root / "chain", root / "abs"}},
           // ".." after a link leaves its target, not the link's folder.
           {root / "rel" / "..", root / "real", {root / "rel"}},
           {root / "real" / "up" / "up" / "sub", root / "real" / "sub", {root / "real" / "up", root / "real" / "up"}},
           {root / "real" / ".." / "file", root / "file", {}},
       }) {
    const auto walk = platform::walk_path(c.path);
    ASSERT_TRUE(walk) << c.path << ": " << walk.error();
    EXPECT_EQ(walk->resolved, c.resolved) << c.path;
    EXPECT_EQ(walk->resolved, fs::canonical(c.path)) << c.path;
    EXPECT_EQ(walk->links, c.links) << c.path;
  }
  // The path is not tidied as text: file/.. would shorten to the root, yet it fails because a
  // regular file cannot be walked through like a folder.
  for (const fs::path& bad : {root / "missing", root / "loop1", root / "file" / "..", root / "file" / "x"}) {
    EXPECT_FALSE(platform::walk_path(bad)) << bad;
  }
}

// A folder replaced by a link to another is another file.
TEST(FileIdentity, IsTheFileThePathNamesNow) {
  testing::TempDir dir{"identity"};
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  const auto a = platform::file_identity(dir / "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(platform::file_identity(dir / "a"), a);
  EXPECT_NE(platform::file_identity(dir / "b"), a);
  // The identity belongs to the folder, not the name: after the rename a.old keeps the value taken
  // earlier, while a now leads through the link to b.
  fs::rename(dir / "a", dir / "a.old");
  fs::create_directory_symlink(dir / "b", dir / "a");
  EXPECT_EQ(platform::file_identity(dir / "a"), platform::file_identity(dir / "b"));
  EXPECT_EQ(platform::file_identity(dir / "a.old"), a);
  EXPECT_FALSE(platform::file_identity(dir / "missing"));
}

}  // namespace
}  // namespace dorvex
