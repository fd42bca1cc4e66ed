/*
 * Checks where the MCP access token is taken from and when it is refused. The environment variable
 * is looked at first, then a file in the app's data folder. Each test sets up one or both and
 * calls mcp_access_token. Refusals must say what is wrong without repeating any of the token.
 */
#include "mcp/token.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class McpToken : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so the variable is cleared before and after each
  // test. A value set outside or by another test would otherwise win over the file.
  McpToken() { ::unsetenv(kMcpTokenVariable); }
  ~McpToken() override { ::unsetenv(kMcpTokenVariable); }
  void token_file(const std::string& text, mode_t mode) {
    const auto path = mcp_token_file(app_);
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  testing::TempDir data_;
  testing::TestApp app_{data_.path()};
};

TEST_F(McpToken, TheVariableWinsOverTheFile) {
  token_file("from-file\n", 0600);
  ::setenv(kMcpTokenVariable, " from-env ", 1);
  // Spaces around the variable's value are removed, as is the line end of the file's text below.
  auto t = mcp_access_token(app_);
  ASSERT_TRUE(t);
  EXPECT_TRUE(*t == "from-env");
  ::setenv(kMcpTokenVariable, "", 1);  // empty: as if unset
  t = mcp_access_token(app_);
  ASSERT_TRUE(t);
  EXPECT_TRUE(*t == "from-file");
}

TEST_F(McpToken, NoTokenNamesBothPlaces) {
  auto t = mcp_access_token(app_);
  ASSERT_FALSE(t);
  EXPECT_THAT(t.error(), HasSubstr(kMcpTokenVariable));
  EXPECT_THAT(t.error(), HasSubstr(mcp_token_file(app_).string()));
}

TEST_F(McpToken, AFileOthersCanReadIsRefusedWithoutShowingTheToken) {
  // The group may read, then others, then both; one such bit is enough for a refusal.
  for (mode_t mode : {0640, 0604, 0644}) {
    token_file("secret-value", mode);
    auto t = mcp_access_token(app_);
    ASSERT_FALSE(t) << mode;
    EXPECT_THAT(t.error(), HasSubstr("chmod 600"));
    EXPECT_THAT(t.error(), Not(HasSubstr("secret-value")));
  }
  // The mode is right this time, so the refusal comes from the content, which is empty once
  // trimmed.
  token_file("  \n", 0600);
  auto t = mcp_access_token(app_);
  ASSERT_FALSE(t);
  EXPECT_THAT(t.error(), HasSubstr("trống"));
}


// A token that is not UTF-8 is refused; its bytes appear nowhere.
TEST_F(McpToken, ATokenThatIsNotUtf8IsRefusedWithoutShowingIt) {
  const std::string bad = "secret\xFF\xFEvalue";
  ::setenv(kMcpTokenVariable, bad.c_str(), 1);
  auto t = mcp_access_token(app_);
  ASSERT_FALSE(t);
  EXPECT_THAT(t.error(), HasSubstr(kMcpTokenVariable));
  EXPECT_THAT(t.error(), Not(HasSubstr("secret")));
  ::unsetenv(kMcpTokenVariable);
  // The same bytes through the file, with the variable cleared so that the file is reached.
  token_file(bad, 0600);
  t = mcp_access_token(app_);
  ASSERT_FALSE(t);
  EXPECT_THAT(t.error(), HasSubstr("UTF-8"));
  EXPECT_THAT(t.error(), Not(HasSubstr("secret")));
}

// An app whose data folder cannot be found; the rest behaves as in TestApp.
class NoDataFolder : public testing::TestApp {
 public:
  using TestApp::TestApp;
  Result<std::filesystem::path> app_data_dir() const override { return fail("no data folder"); }
};

// Without a data folder the token is not read from whatever folder the
// program was started in.
TEST_F(McpToken, WithoutADataFolderNoFileInTheCurrentFolderIsRead) {
  const auto previous = std::filesystem::current_path();
  // An empty folder joined with the file name would give a relative path, and that would find the
  // file written here.
  std::filesystem::current_path(data_.path());
  token_file("from-current-folder", 0600);
  NoDataFolder app{data_.path()};
  auto t = mcp_access_token(app);
  // The current folder is shared by the whole process, so it is put back before an ASSERT can end
  // the test.
  std::filesystem::current_path(previous);
  ASSERT_FALSE(t);
  EXPECT_THAT(t.error(), HasSubstr(kMcpTokenVariable));
  EXPECT_TRUE(mcp_token_file(app).empty());
}

}  // namespace
}  // namespace dorvex
