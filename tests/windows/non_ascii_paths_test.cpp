// Folders and names outside ASCII on Windows: run-wine makes the prefix for
// a user whose name holds Vietnamese letters and one letter outside the
// Basic Multilingual Plane, so the profile and application data folders
// hold them; the cases below add such shared, key and engine folders.
// The program's text is UTF-8 throughout; the Windows side is UTF-16.

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <windows.h>

#include "app_info.h"
#include "detect.h"
#include "docker/cli.h"
#include "docker/sandbox_create.h"
#include "docker/shared_folders.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/process.h"
#include "state.h"
#include "support/engine_fixture.h"
#include "support/fake_engine.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScopedEnv;

// run-wine's user name, the profile folder's last component.
const std::string kUser = "Nguy\xe1\xbb\x85n V\xc4\x83n A \xf0\x9d\x94\xb8";  // "Nguyễn Văn A 𝔸"
// Thirteen bytes in UTF-8 but eight UTF-16 units, as the last character is a surrogate pair; a
// length counted in one form is wrong in the other.
const std::string kProject = "D\xe1\xbb\xb1 \xc3\xa1n \xf0\x9f\x98\x80";    // "Dự án 😀"

// The tests' own conversions, the standard's UTF-8 forms of the path.
std::filesystem::path u8(std::string_view s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }
// u8string() is UTF-8 by the standard, whereas string() gives the native narrow encoding, which
// need not hold these letters.
std::string utf8_of(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// On Windows a path keeps its text as wchar_t, so going through one turns UTF-8 into UTF-16.
std::wstring wide(std::string_view s) { return u8(s).wstring(); }

// A folder named `name` inside a fresh temporary folder.
class NamedDir {
 public:
  // `name` may hold backslashes: "a\b" makes two nested folders, and path() is the inner one. A
  // failure throws, because gtest's ASSERT macros cannot be used in a constructor.
  explicit NamedDir(const std::string& name) : path_(root_.path() / u8(name)) {
    if (!platform::create_dirs(path_)) throw std::runtime_error("cannot make " + name);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string text() const { return utf8_of(path_); }

 private:
  // Must stay above path_: members are initialised in the order of declaration, and path_ is built
  // from root_.
  testing::TempDir root_;
  std::filesystem::path path_;
};

TEST(NonAsciiFolders, TheProfileAndDataFoldersHoldTheUsersName) {
  const auto profile = platform::profile_dir();
  const auto data = platform::app_data_dir();
  ASSERT_TRUE(profile && data);
  ASSERT_EQ(profile->filename(), u8(kUser)) << "run-wine names the user";
  // rfind(x, 0) looks at position 0 only, so a result of 0 means "starts with". The added
  // backslash keeps out a neighbouring folder whose name merely begins with the user's.
  EXPECT_EQ(utf8_of(*data).rfind(utf8_of(*profile) + "\\", 0), 0u) << utf8_of(*data);

  // The data folder is made and the state file written and read there.
  ASSERT_TRUE(platform::create_dirs(*data));
  // This is the profile's real data folder, not a temporary one, hence the two removals at the
  // end; remove() does not mind a file that is absent.
  testing::TestApp app(*data);
  EXPECT_EQ(state_file_path(app), *data / "state.json");
  const AppState state{{VmEntry{"box", default_key_path(), "box", "127.0.0.1", {}}}};
  ASSERT_TRUE(save_app_state(app, state));
  EXPECT_EQ(*load_app_state(app), state);
  std::filesystem::remove(*data / "state.json");
  std::filesystem::remove(*data / ".state.json.lock");
}

TEST(NonAsciiFolders, TheKeyPathIsTheProfilesInTheWindowsFormAndTheStateKeepsItsBytes) {
  const auto profile = platform::profile_dir();
  ASSERT_TRUE(profile);
  const std::string key = default_key_path();
  EXPECT_EQ(key, utf8_of(*profile) + "\\dorvex_halvik");
  // With a backslash on both sides, the user's name has to be one whole component of the path.
  EXPECT_THAT(key, HasSubstr("\\" + kUser + "\\"));

  NamedDir data(kProject);
  // The backslash in the name makes "web" a folder inside the project folder, so the shared path
  // has non-ASCII text in the middle.
  const NamedDir share(kProject + "\\web");
  const auto file = data.path() / "state.json";
  const AppState state{{VmEntry{"box", key, "box", "127.0.0.1", {{share.text(), "/home/ubuntu/web"}}}}};
  ASSERT_TRUE(write_state_file(file, state));
  // Backslashes and the real characters, UTF-8 bytes (JSON escapes only the
  // backslashes).
  const std::string bytes = testing::read_file(file);
  auto escaped = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  // The quotes on both sides make the match cover the whole JSON string, not a part of a longer
  // one.
  EXPECT_THAT(bytes, HasSubstr("\"" + escaped(key) + "\""));
  EXPECT_THAT(bytes, HasSubstr("\"" + escaped(share.text()) + "\""));
  EXPECT_EQ(*read_state_file(file), state);
}

TEST(NonAsciiFolders, FileWritesAndTheLockWorkInSuchFolders) {
  NamedDir dir(kUser + "\\" + kProject);
  const auto file = dir.path() / u8("tr\xe1\xba\xa1ng th\xc3\xa1i \xf0\x9d\x94\xb8.json");  // "trạng thái 𝔸.json"

  ASSERT_TRUE(platform::write_file_atomic(file, "m\xe1\xbb\x99t"));
  // The second write is shorter, three bytes after five, so anything left of the first would show
  // in the reads below.
  ASSERT_TRUE(platform::write_file_atomic(file, "hai"));
  EXPECT_EQ(testing::read_file(file), "hai");
  EXPECT_EQ(*platform::read_file(file), "hai");
  EXPECT_TRUE(platform::exists(file));
  EXPECT_TRUE(platform::is_existing_file(file));
  // A folder does exist, but is_existing_file must accept files only.
  EXPECT_FALSE(platform::is_existing_file(dir.path()));

  // A killed write's temporary file beside it goes at the first hold.
  const auto stale = dir.path() / u8(".tr\xe1\xba\xa1ng th\xc3\xa1i \xf0\x9d\x94\xb8.json.tmp-abcd1234");
  testing::write_file(stale, "x");
  // The guard outlives its hold: `hold` is destroyed at the end of the inner block, so the checks
  // in there run while the file is held.
  platform::FileGuard guard;
  {
    auto hold = guard.hold(file);
    ASSERT_TRUE(hold) << hold.error();
    EXPECT_TRUE(std::filesystem::exists(platform::lock_file_for(file)));
    EXPECT_EQ(platform::lock_file_for(file).filename(),
              u8(".tr\xe1\xba\xa1ng th\xc3\xa1i \xf0\x9d\x94\xb8.json.lock"));
    EXPECT_FALSE(std::filesystem::exists(stale));
  }

  // The "a" is written \x61 because a hex escape takes in every hex digit that follows: \xb3a
  // would be read as one number.
  const auto fresh = dir.path() / u8("kh\xc3\xb3\x61 \xf0\x9f\x98\x80");  // "khóa 😀"
  ASSERT_TRUE(platform::write_new_file(fresh, "k"));
  // The name is taken now, so the call must fail and leave the first content, "k", as it was.
  EXPECT_FALSE(platform::write_new_file(fresh, "again"));
  EXPECT_EQ(testing::read_file(fresh), "k");
  // The result carries a flag of its own; both the call's success and the flag must be true.
  const auto made = platform::create_new_dir(dir.path() / u8(kProject), 0700);
  EXPECT_TRUE(made && *made);
  // The kUser folder is not there yet inside dir, so create_dirs has to make the parent as well as
  // the last folder.
  ASSERT_TRUE(platform::create_dirs(dir.path() / u8(kUser) / u8(kProject)));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / u8(kUser) / u8(kProject)));

  // Only the start of the name is known to the caller; the rest is the function's choice, so the
  // check below compares just the prefix.
  auto temp = platform::create_private_temp_dir(kProject + "-");
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(utf8_of(temp->filename()).rfind(kProject + "-", 0), 0u) << utf8_of(*temp);
  EXPECT_TRUE(std::filesystem::is_directory(*temp));
  // This folder does not belong to `dir`, so the test removes it. remove() takes a folder only
  // when it is empty, and nothing was put in this one.
  std::filesystem::remove(*temp);
}

TEST(NonAsciiFolders, TheHostFactsReadSuchFolders) {
  NamedDir dir(kProject);
  testing::write_file(dir.path() / u8(kUser) / "docker.exe", "");
  const auto& host = platform::host();
  const std::string exe = dir.text() + "\\" + kUser + "\\docker.exe";
  EXPECT_TRUE(host.exists(dir.text()));
  EXPECT_TRUE(host.is_existing_file(exe));
  // The file lies one folder below the top, which a depth of 1 still reaches.
  EXPECT_EQ(find_exe_in_tree(host, dir.text(), "docker.exe", 1), exe);
  const auto entries = host.list_dir(dir.text());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, kUser);
  // Only the last component comes back, for a file and for a folder alike.
  EXPECT_EQ(host.canonical_file_name(exe), "docker.exe");
  EXPECT_EQ(host.canonical_file_name(dir.text()), kProject);
  ScopedEnv var("DORVEX_SHARE", dir.text());
  EXPECT_EQ(host.env("DORVEX_SHARE"), dir.text());
}

TEST(NonAsciiFolders, AChildGetsSuchPathsAsArgumentsAndInItsEnvironment) {
  NamedDir bin(kProject + "\\bin");
  std::filesystem::copy_file(testing::fake_engine_program(), bin.path() / "docker.exe");
  testing::FakeEngine engine;
  engine.otherwise({.out = "ok"});
  // First on PATH, so that this docker.exe is met before any other; the rest of the old PATH stays
  // behind it.
  ScopedEnv path("PATH", bin.text() + ";" + std::getenv("PATH"));

  // Found along the PATH that holds the folder.
  EXPECT_EQ(find_in_path("docker", bin.text() + ";C:\\windows"), bin.text() + "\\docker.exe");
  EngineCommand cmd = cli_command(Runtime::Docker);
  // The folder names hold spaces, so the -v value must be quoted on the way and still arrive as
  // one argument.
  cmd.args = {"run", "-v", bin.text() + ":/home/ubuntu/" + kProject, kUser};
  cmd.set_env("CONTAINERS_CONF", bin.text() + "\\containers.conf");
  auto r = run_engine_command(cmd, {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r.output().success()) << r.output().err;
  const auto calls = engine.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_THAT(calls[0].args, ElementsAre("run", "-v", bin.text() + ":/home/ubuntu/" + kProject, kUser));
  EXPECT_EQ(calls[0].env.value("CONTAINERS_CONF", ""), bin.text() + "\\containers.conf");
  // Nothing set PATH on the command here: the child gets this folder through the environment
  // changed above.
  EXPECT_THAT(calls[0].env.value("PATH", ""), HasSubstr(bin.text()));
}

TEST(NonAsciiFolders, TheKeyPairIsMadeAtTheProfilesKeyPath) {
  // A key-maker of our own answers for ssh-keygen.
  NamedDir bin(kProject + "\\bin");
  std::filesystem::copy_file(testing::fake_engine_program(), bin.path() / "ssh-keygen.exe");
  testing::FakeEngine keygen;
  keygen.otherwise({});
  ScopedEnv path("PATH", bin.text() + ";" + std::getenv("PATH"));

  const std::string key_name = "kh\xc3\xb3\x61-\xf0\x9d\x94\xb8";  // "khóa-𝔸"
  const auto profile = platform::profile_dir();
  ASSERT_TRUE(profile);
  const std::string expected = utf8_of(*profile) + "\\" + key_name;
  const auto key_path = private_key_path(key_name);
  ASSERT_TRUE(key_path) << key_path.error();
  EXPECT_EQ(*key_path, *profile / u8(key_name));
  auto made = ensure_key_pair(key_name);
  // Taken away before `made` is checked, since a failed ASSERT leaves the test at once and the
  // lock file would stay in the real profile.
  std::filesystem::remove(*profile / u8("." + key_name + ".lock"));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, expected);
  ASSERT_EQ(keygen.calls().size(), 1u);
  // -N with an empty value asks ssh-keygen for no passphrase; the empty string has to arrive as an
  // argument of its own, or "-C" would be taken for the passphrase.
  EXPECT_THAT(keygen.calls()[0].args, ElementsAre("-t", "ed25519", "-f", expected, "-N", "", "-C", key_name));
}

// A shared folder whose name holds such letters, added to a sandbox.
class NonAsciiShare : public testing::EngineTest {
 protected:
  // Scripts the fake engine before each test: one sandbox "box" with two volumes and a published
  // SSH port. Other commands get the default answer, and the calls are logged for the test to
  // search.
  NonAsciiShare() {
    engine_.otherwise({});
    // nlohmann::json turns a braced list of pairs into an object when each pair starts with a
    // string, so each inner list here is one mount object and array() holds the two.
    const nlohmann::json mounts = nlohmann::json::array(
        {{{"Type", "volume"}, {"Name", "dorvex-halvik-home-box"}, {"Destination", "/home/ubuntu"}},
         {{"Type", "volume"}, {"Name", "dorvex-halvik-sshkeys-box"}, {"Destination", "/etc/ssh/host_keys"}}});
    const nlohmann::json box{{"Name", "box"}, {"Config", {{"Labels", {{"us.brenmoor.dorvex", "1"}}}}}, {"Mounts", mounts}};
    // `inspect` prints an array even for one name. array() is spelled out because braces around a
    // single json value may copy it instead of wrapping it.
    engine_.on({"inspect", "box"}, {{.out = nlohmann::json::array({box}).dump()}});
    engine_.on({"port", "box", "22/tcp"}, {{.out = "127.0.0.1:20001\n"}});
  }

  NamedDir share_{kProject + "\\web " + kUser};
  NamedDir data_{kUser};
  // Must come after data_, whose path it is built from. These members are ready before the
  // constructor's body runs.
  testing::TestApp app_{data_.path()};
};

TEST_F(NonAsciiShare, IsSharedAndStoredByItsRealName) {
  ASSERT_TRUE(save_app_state(app_, AppState{{VmEntry{"box", "k", "box", "127.0.0.1", {}}}}));
  auto added = add_shared_folder(app_, "box", share_.text(), "/home/ubuntu/web " + kUser);
  ASSERT_TRUE(added) << added.error();
  // The outer parentheses are needed: the preprocessor would split the macro's arguments at the
  // comma inside the braces.
  EXPECT_EQ(*added, (SharedFolder{share_.text(), "/home/ubuntu/web " + kUser}));
  // The engine is given the folder with forward slashes.
  std::string source = share_.text();
  std::replace(source.begin(), source.end(), '\\', '/');
  bool bound = false;
  std::string calls;
  // `bound` is assigned anew at each "create" call, so with several of them the last one decides.
  // All calls are gathered as JSON lines for the failure message.
  for (const auto& a : engine_calls()) {
    if (!a.empty() && a[0] == "create") {
      bound = std::find(a.begin(), a.end(), source + ":/home/ubuntu/web " + kUser) != a.end();
    }
    calls += nlohmann::json(a).dump() + "\n";
  }
  EXPECT_TRUE(bound) << "the container shares the folder; the engine's calls:\n" << calls;
  // The state keeps the folder as share_.text() gives it; the forward slashes are for the engine
  // alone.
  EXPECT_EQ(load_app_state(app_)->vms.at(0).mounts, (std::vector<SharedFolder>{*added}));
}

// The console programs `where` and `reg` write in the console's code page
// (a new console's is the OEM code page). The bytes of `text` in it; none
// when the code page cannot hold the text.
std::optional<std::string> console_bytes(const std::string& s) {
  // The length is passed explicitly below, so no closing null is counted or written into the
  // result.
  const std::wstring w = wide(s);
  const UINT cp = ::GetOEMCP();
  BOOL lost = FALSE;
  // This first call only measures. `lost` is set when a character had to be replaced by the
  // default one; for UTF-8 Windows demands a null pointer there and fails otherwise, so `lost`
  // stays FALSE. In code page 437 the two UTF-8 bytes of "é" become one.
  const int n = ::WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                                      cp == CP_UTF8 ? nullptr : &lost);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  // A length of 0 means a failed conversion or an empty text; both count as "cannot hold".
  if (lost || n == 0) return std::nullopt;
  return out;
}

// Folder names to try; each case takes those the code page holds.
const std::vector<std::string> kConsoleNames = {
    "C:\\Fianc\xc3\xa9 \xc3\x9c",  // "C:\Fiancé Ü": Latin letters most OEM code pages hold
    "C:\\" + kProject + "\\" + kUser,
};

TEST(NonAsciiConsole, WhereOutputIsDecodedByTheConsoleCodePage) {
  testing::TempDir bin;
  std::filesystem::copy_file(testing::fake_engine_program(), bin / "where.exe");
  ScopedEnv path("PATH", utf8_of(bin.path()) + ";" + std::getenv("PATH"));
  // Counts the names really tested, so that a code page holding none of them fails the test
  // instead of passing it unseen.
  int tried = 0;
  for (const auto& folder : kConsoleNames) {
    const auto bytes = console_bytes(folder + "\\docker.exe\r\n");
    if (!bytes) continue;
    ++tried;
    // A new fake for each name, so the answer for one folder is not left over for the next.
    testing::FakeEngine where;
    where.otherwise({.out = *bytes});
    EXPECT_EQ(where_cli("docker"), folder + "\\docker.exe") << folder;
    EXPECT_EQ(where_first_line("docker"), folder + "\\docker.exe") << folder;
  }
  EXPECT_GT(tried, 0) << "code page " << ::GetOEMCP() << " holds none of the names";
}

TEST(NonAsciiConsole, RegistryPathFoldersAreDecodedByTheConsoleCodePage) {
  NamedDir root(kProject + "\\" + kUser);
  // The whole path is tested, the temporary folder's part included, because reg prints it in full.
  if (!console_bytes(root.text())) {
    GTEST_SKIP() << "code page " << ::GetOEMCP() << " cannot hold " << root.text()
                 << " (the UTF-8 console run covers it)";
  }
  std::filesystem::create_directories(root.path() / "bin");
  std::filesystem::copy_file(testing::fake_engine_program(), root.path() / "bin" / "docker.exe");
  // The registry value names this variable; the lookup below expands it from the environment, so
  // it must stay set until the folders are compared.
  ScopedEnv var("DORVEX_REG_ROOT", root.text());
  BlockingCommand add = hidden_command("reg");
  // The two folders test different steps: the first is stored as %DORVEX_REG_ROOT% and gets its
  // letters from the environment, the second is stored literally and gets them by decoding reg's
  // output.
  add.args = {"add", "HKCU\\Environment", "/v", "Path", "/t", "REG_EXPAND_SZ", "/d",
              "%DORVEX_REG_ROOT%\\bin;" + root.text() + "\\" + kUser, "/f"};
  auto added = run_blocking(add, {});
  ASSERT_TRUE(added && added.output().success()) << (added ? added.output().err : added.error().message);
  // A destructor deletes the value even when an ASSERT below ends the test early. It is declared
  // only once the value has been added.
  struct Undo {
    ~Undo() {
      BlockingCommand remove = hidden_command("reg");
      remove.args = {"delete", "HKCU\\Environment", "/v", "Path", "/f"};
      auto removed = run_blocking(remove, {});
      EXPECT_TRUE(removed && removed.output().success());
    }
  } undo;

  const auto& host = platform::host();
  const auto output = host.registry_path_query("HKCU\\Environment");
  ASSERT_TRUE(output);
  const auto lookup = [&](const std::string& name) { return host.env(name); };
  // The second folder is never created, so it can be listed only from the text of the value.
  EXPECT_THAT(reg_output_path_dirs(*output, lookup),
              ElementsAre(root.text() + "\\bin", root.text() + "\\" + kUser));
  // `reg add` does not change this process's PATH, so the new bin folder is known from the
  // registry alone.
  EXPECT_EQ(resolve_cli_path(Runtime::Docker), root.text() + "\\bin\\docker.exe");
}

}  // namespace
}  // namespace dorvex
