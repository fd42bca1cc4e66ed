// The Debian package's way in: its own name and version against the offer
// and the running program, the hand-over to the privileged step, and that
// step's refusals (as root only).
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "installer/package_fields.h"
#include "installer/package_install.h"
#include "installer/root_install.h"
#include "installer/update_install.h"
#include "support/e2e.h"
#include "support/fake_engine.h"
#include "support/fake_host.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/update_feed.h"

namespace dorvex {
namespace {

using ::testing::ElementsAre;
using testing::FakeEngine;
using testing::FakeReply;
using testing::Route;

// Dereferences the parse without checking it, so pass only literals that are valid semantic
// versions.
Semver v(const char* text) { return *parse_semver(text); }

// Each test gets its own folder, HTTPS feed and signing keys, and TMPDIR points inside that
// folder, so whatever an update leaves behind can be found by listing tmp_.
class UpdatePackage : public ::testing::Test {
 protected:
  // Members are built in declaration order, whatever this list says: dir_ comes first because the
  // certificates and keys are written into it, and pki_ precedes server_, which serves with it.
  UpdatePackage()
      : pki_(testing::make_test_pki(dir_.path())), server_(pki_), keys_(testing::make_minisign_keys(dir_.path())) {}
  void SetUp() override {
    // TMPDIR already names this folder by now, but nothing has created it yet; it must exist
    // before the first temporary folder is made in it.
    std::filesystem::create_directories(tmp_);
    testing::write_file(step_, "");
  }

  std::filesystem::path deb(const std::string& name, const std::string& version) {
    return testing::make_test_deb(dir_.path(), name, version);
  }
  // The feed offers `package`, signed, as `version`.
  void offer(const std::filesystem::path& package, const std::string& version) {
    // Some tests offer several packages in turn, so a later call has to take over both paths.
    server_.route("/download", Route{200, testing::read_file(package)});
    // The version comes from the argument and not from the package, so a genuine, rightly signed
    // 0.1.30 can be offered as 0.1.39.
    server_.route("/feed.json", Route{200, nlohmann::json{{"version", version},
                                                          {"url", server_.url("/download")},
                                                          {"signature", testing::minisign_sign(keys_, package)}}
                                               .dump()});
  }
  // The updater with `helper` standing in for pkexec (the privileged step
  // is a file of that name that it never runs).
  testing::TestUpdater updater(const FakeEngine& helper) {
    // The helper is passed on only as a path, so the FakeEngine must outlive the perform_update
    // call that runs it.
    auto t = testing::test_updater({server_.url("/feed.json")}, pki_, keys_.configured());
    // Set by hand rather than detected, so the pkexec route is taken even when the tests
    // themselves run as root.
    t.updater.privilege = PrivilegeFacts{.as_root = false, .pkexec = helper.program().string()};
    t.updater.update_helper = {step_.string()};
    t.updater.restart_command = {"/bin/true"};
    return t;
  }
  // Nothing of the update is left (the stand-in for pkexec keeps its own
  // folder there while it lives).
  bool tmp_is_empty() const {
    for (const auto& e : std::filesystem::directory_iterator(tmp_)) {
      if (!e.path().filename().string().starts_with("fake-engine-")) return false;
    }
    return true;
  }

  // Declared first and so destroyed last: the server, the keys and the TMPDIR setting all depend
  // on this folder.
  testing::TempDir dir_;
  std::filesystem::path tmp_ = dir_ / "tmp";
  // Has to follow tmp_, whose value it reads. A FakeEngine made in a test body therefore also
  // lands in tmp_, which is why tmp_is_empty skips its folder.
  testing::ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
  testing::TestPki pki_;
  testing::HttpsServer server_;
  testing::MinisignKeys keys_;
  std::filesystem::path step_ = dir_ / "dorvex-update-install";
};

// Asks check_package directly, with no feed or signature involved. Where there is no offer, only
// the running version sets the lower bound.
TEST_F(UpdatePackage, ThePackageMustBeThisProgramsOfTheOfferedNewerVersion) {
  struct Case {
    std::string name, version;
    std::optional<Semver> offered;
    std::string error;  // empty: accepted
  };
  // The order of the checks shows in the fifth row: 0.1.37 is older than the running 0.1.38 as
  // well, yet the error names the offered 0.1.39, so the offer is compared first. The name must
  // match as a whole, not as a prefix. Build metadata counts here, unlike in semantic versioning's
  // own precedence: 0.1.38+hotfix.1 is accepted over 0.1.38.
  const Case cases[] = {
      {"dorvex-halvik", "0.1.39", v("0.1.39"), ""},
      {"dorvex-halvik", "0.1.39", std::nullopt, ""},
      {"dorvex-halvik", "0.1.38+hotfix.1", v("0.1.38+hotfix.1"), ""},
      {"dorvex-halvik-evil", "0.1.39", v("0.1.39"),
       "the update is refused: the package is \"dorvex-halvik-evil\", not dorvex-halvik"},
      {"dorvex-halvik", "0.1.37", v("0.1.39"),
       "the update is refused: the package holds version 0.1.37, not the offered 0.1.39"},
      {"dorvex-halvik", "0.1.37", std::nullopt,
       "the update is refused: the package's version 0.1.37 is not newer than the running 0.1.38"},
      {"dorvex-halvik", "0.1.38", v("0.1.38"),
       "the update is refused: the package's version 0.1.38 is not newer than the running 0.1.38"},
      {"dorvex-halvik", "0.1.39~rc1", std::nullopt,
       "the update is refused: the package's version \"0.1.39~rc1\" is not a semantic version"},
  };
  for (const auto& c : cases) {
    const Status s = check_package(deb(c.name, c.version), c.offered, v("0.1.38"));
    // An accepted package is compared as an empty string, and error() is read only after a
    // failure.
    EXPECT_EQ(s ? "" : s.error(), c.error) << c.name << " " << c.version;
  }
  testing::write_file(dir_ / "not.deb", "not a package");
  const Status s = check_package(dir_ / "not.deb", std::nullopt, v("0.1.38"));
  ASSERT_FALSE(s);
  // Only the start is compared, because the rest is dpkg-deb's own wording.
  EXPECT_TRUE(s.error().starts_with("dpkg-deb exited with exit code: 2: ")) << s.error();
}

// Both packages carry a valid signature, so the download and the signature check pass and the
// refusal can come only from the package's own fields.
TEST_F(UpdatePackage, ASignedPackageThatIsNotTheOfferIsRefusedBeforeAnyPassword) {
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {deb("other-tool", "0.1.39"), "the update is refused: the package is \"other-tool\", not dorvex-halvik"},
      // An old signed release offered as a new one.
      {deb("dorvex-halvik", "0.1.30"), "the update is refused: the package holds version 0.1.30, not the offered 0.1.39"},
  };
  for (const auto& [package, error] : cases) {
    offer(package, "0.1.39");
    FakeEngine pkexec;
    auto t = updater(pkexec);
    const auto s = perform_update(*make_https_client(t.updater.https), t.updater);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), error);
    // No call to pkexec means no password dialog was shown for a package that would be refused
    // anyway.
    EXPECT_TRUE(pkexec.call_args().empty());
    // The program must keep running after a refusal, so that it can report the error.
    EXPECT_EQ(*t.exits, 0);
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(UpdatePackage, TheFixedPrivilegedStepGetsOnlyThePackagesPath) {
  offer(deb("dorvex-halvik", "0.1.39"), "0.1.39");
  FakeEngine pkexec;
  // The default reply plays a privileged step that succeeded.
  pkexec.otherwise({});
  auto t = updater(pkexec);
  // The installed package's own step, by its fixed path.
  t.updater.update_helper.clear();
  // With update_helper empty, the updater looks for kUpdateHelper on the host. This faked host has
  // that file, and it must stay in place until perform_update returns.
  const platform::ScopedHost installed(testing::linux_host_with_files({kUpdateHelper}));
  ASSERT_TRUE(perform_update(*make_https_client(t.updater.https), t.updater));
  EXPECT_EQ(*t.exits, 1);
  const auto calls = pkexec.call_args();
  ASSERT_EQ(calls.size(), 1u);
  // The step and the package path are all that crosses to root: no version, key or address, which
  // the step therefore cannot be talked into using.
  ASSERT_EQ(calls[0].size(), 2u);
  EXPECT_EQ(calls[0][0], kUpdateHelper);
  const std::filesystem::path package = calls[0][1];
  // Two levels up is TMPDIR, so the package sits in a folder of its own, as in
  // tmp/folder/name.deb.
  EXPECT_EQ(package.parent_path().parent_path(), tmp_);
  EXPECT_EQ(package.extension(), ".deb");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(UpdatePackage, TheStepsRefusalsAreNamedByWhoRefused) {
  // Exit codes 126 and 127 are put down to pkexec itself. With code 1 the step's error text is
  // passed on as it is, since it already names the tool that failed; if that text is empty, the
  // step's name and code are given instead. Other codes get that prefix as well, so code 3 with
  // "odd" and a line feed becomes "dorvex-update-install exited with exit code: 3: odd".
  const std::pair<FakeReply, std::string> cases[] = {
      {{.exit = 126, .err = "Error executing command as another user: Not authorized\n"},
       "pkexec exited with exit code: 126: Error executing command as another user: Not authorized"},
      {{.exit = 127, .err = "Error executing command as another user: No authentication agent found.\n"},
       "pkexec exited with exit code: 127: Error executing command as another user: No authentication agent found."},
      {{.exit = 1, .err = "apt-get install exited with exit code: 100: E: Unmet dependencies.\n"},
       "apt-get install exited with exit code: 100: E: Unmet dependencies."},
      {{.exit = 1, .err = ""}, "dorvex-update-install exited with exit code: 1: "},
      {{.exit = 3, .err = "odd\n"}, "dorvex-update-install exited with exit code: 3: odd"},
  };
  // One offer serves all the cases, since none of them installs anything.
  offer(deb("dorvex-halvik", "0.1.39"), "0.1.39");
  for (const auto& [reply, error] : cases) {
    FakeEngine pkexec;
    pkexec.otherwise(reply);
    auto t = updater(pkexec);
    const auto s = perform_update(*make_https_client(t.updater.https), t.updater);
    ASSERT_FALSE(s) << error;
    EXPECT_EQ(s.error(), error);
    EXPECT_EQ(*t.exits, 0);
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(UpdatePackage, WhatCannotInstallIsKnownBeforeTheDownload) {
  offer(deb("dorvex-halvik", "0.1.39"), "0.1.39");
  FakeEngine pkexec;
  pkexec.otherwise({});
  // Even the parent folder is absent, so looking for the step fails with "No such file or
  // directory".
  const std::string missing = (dir_ / "no-such" / "dorvex-update-install").string();
  struct Case {
    const char* what;
    PrivilegeFacts facts;
    std::string step;
    std::string error;
  };
  // Being root removes the need for pkexec but not for the step, so the second and third rows
  // expect the same error.
  const Case cases[] = {
      {"no pkexec", {.as_root = false, .pkexec = std::nullopt}, step_.string(), kNoPkexecMessage},
      {"no privileged step, as root", {.as_root = true}, missing,
       "dorvex-update-install: No such file or directory (os error 2)"},
      {"no privileged step, through pkexec", {.as_root = false, .pkexec = pkexec.program().string()}, missing,
       "dorvex-update-install: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto t = updater(pkexec);
    t.updater.privilege = c.facts;
    t.updater.update_helper = {c.step};
    // The server is shared by the cases, so the count is compared with the one taken just before
    // the call.
    const int downloads = server_.hits("/download");
    const auto s = perform_update(*make_https_client(t.updater.https), t.updater);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error(), c.error) << c.what;
    EXPECT_EQ(server_.hits("/download"), downloads) << c.what << ": downloaded all the same";
    EXPECT_EQ(*t.exits, 0);
    EXPECT_TRUE(tmp_is_empty());
  }
  EXPECT_TRUE(pkexec.call_args().empty());
}

TEST_F(UpdatePackage, AnInstalledUpdateWhoseProgramCannotStartSaysSo) {
  // Through the command, as the page gets it: the package went in, the new
  // program did not start, and the program that answers is the old one.
  offer(deb("dorvex-halvik", "0.1.39"), "0.1.39");
  const std::string no_program = (dir_ / "no-such-program").string();
  // /bin/true accepts any arguments and exits with 0, so as pkexec it reports an install that
  // worked; only the restart, aimed at a path that does not exist, can fail.
  const auto answer = testing::driver_call(
      "install_update", nlohmann::json::object(),
      {"--updater-endpoint", server_.url("/feed.json"), "--updater-pubkey", keys_.configured(), "--updater-test-ca",
       pki_.ca_cert.string(), "--updater-pkexec", "/bin/true", "--updater-helper", "/bin/true", "--updater-restart",
       no_program});
  // The call succeeds with a message instead of failing, because the package did go in and an
  // error would suggest that it had not.
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value,
            "Đã cài đặt phiên bản 0.1.39, nhưng không mở được chương trình mới (the program " + no_program +
                " could not be started: No such file or directory (os error 2)). Hãy đóng và mở lại chương trình.");
  EXPECT_TRUE(tmp_is_empty());
}

TEST(AptInstall, TheFrontendTravelsInTheArgumentsAsPkexecClearsTheEnvironment) {
  // env sets the variable and then runs apt-get, so the setting survives the cleared environment.
  // The slashes in the last argument make apt-get take it as a local file and not as a package
  // name to look up.
  EXPECT_THAT(apt_install_arguments("/tmp/root-only/package.deb"),
              ElementsAre("/usr/bin/env", "DEBIAN_FRONTEND=noninteractive", "/usr/bin/apt-get", "install", "-y",
                          "--no-install-recommends", "/tmp/root-only/package.deb"));
}

// The privileged step itself, up to (not including) apt-get.
class RootStep : public UpdatePackage {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, and the test body is then not run.
    if (::geteuid() != 0) GTEST_SKIP() << "the privileged step runs as root only";
    UpdatePackage::SetUp();
    std::filesystem::create_directories(user_);
  }
  // `package` handed over as the program does: a copy with its signature beside it.
  std::filesystem::path hand_over(const std::filesystem::path& package, const std::string& signature) {
    const auto file = user_ / "installer.deb";
    // One test hands over several packages under this same name, so the earlier copy must be
    // replaced.
    std::filesystem::copy_file(package, file, std::filesystem::copy_options::overwrite_existing);
    // The signature is a separate argument so that a test can pair one package with the signature
    // of another.
    testing::write_file(file.string() + kSignatureSuffix, signature);
    return file;
  }
  // apt-get's place is taken by a recorder: these cases never change the machine.
  Status step(const std::filesystem::path& file) {
    return install_package_as_root(file, keys_.configured(), v("0.1.38"), [this](const std::filesystem::path& copy) {
      // The folder has to be examined and the bytes read here, inside the callback: the step
      // removes its folder before it returns.
      struct stat st {};
      EXPECT_EQ(::stat(copy.parent_path().c_str(), &st), 0);
      // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison
      // with 0700 also proves those are off.
      installed_.push_back({copy, testing::read_file(copy), st.st_uid, st.st_mode & 07777});
      return Status{};
    });
  }
  struct Installed {
    std::filesystem::path copy;
    std::string bytes;
    uid_t folder_owner;
    mode_t folder_mode;
  };
  std::vector<Installed> installed_;

  // Lies beside tmp_ and not in it, so tmp_is_empty looks only at what the step itself created.
  std::filesystem::path user_ = dir_ / "user";
};

TEST_F(RootStep, RefusesWhatItHasNotCheckedItself) {
  const auto good = deb("dorvex-halvik", "0.1.39");
  const auto good_sig = testing::minisign_sign(keys_, good);
  // Rightly named and newer than 0.1.38, so nothing but the signature can give it away.
  const auto swapped = deb("dorvex-halvik", "0.1.40");
  // This one and the next are signed with the right key, which leaves their name and version as
  // the only grounds for refusal.
  const auto other = deb("other-tool", "0.1.39");
  const auto old = deb("dorvex-halvik", "0.1.38");

  // The file was swapped after the program's own check.
  EXPECT_EQ(step(hand_over(swapped, good_sig)).error(), "The signature verification failed");
  EXPECT_EQ(step(hand_over(other, testing::minisign_sign(keys_, other))).error(),
            "the update is refused: the package is \"other-tool\", not dorvex-halvik");
  EXPECT_EQ(step(hand_over(old, testing::minisign_sign(keys_, old))).error(),
            "the update is refused: the package's version 0.1.38 is not newer than the running 0.1.38");
  // The separate name keeps these key files from overwriting those of keys_ in the same folder.
  const auto other_keys = testing::make_minisign_keys(dir_.path(), "other");
  EXPECT_EQ(step(hand_over(good, testing::minisign_sign(other_keys, good))).error(),
            "The signature was created with a different key than the one provided");

  // Links are not followed, and the path must be absolute and a .deb.
  const auto link = user_ / "link.deb";
  // The target is a good package and the link has a valid signature beside it, so only the link
  // itself is at fault.
  std::filesystem::create_symlink(good, link);
  testing::write_file(link.string() + kSignatureSuffix, good_sig);
  // Error 40 is ELOOP on Linux, which opening a symbolic link gives when links must not be
  // followed.
  EXPECT_TRUE(text::contains(step(link).error(), "(os error 40)")) << step(link).error();
  EXPECT_EQ(step("installer.deb").error(), "the update's privileged step takes the absolute path of a .deb file");
  // x.txt does not exist, yet the error is about the path, so the extension is checked before the
  // file is opened.
  EXPECT_EQ(step(good.parent_path() / "x.txt").error(),
            "the update's privileged step takes the absolute path of a .deb file");
  // No signature beside it.
  const auto unsigned_file = user_ / "unsigned.deb";
  std::filesystem::copy_file(good, unsigned_file);
  EXPECT_TRUE(text::contains(step(unsigned_file).error(), "(os error 2)"));
  // A key that is not built in refuses everything.
  EXPECT_EQ(install_package_as_root(hand_over(good, good_sig), "", v("0.1.38")).error(),
            "no update-signing public key is built in; the update is refused");
  EXPECT_TRUE(installed_.empty());
  // Root's folder is gone each time.
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(RootStep, InstallsItsOwnCheckedCopyFromAFolderOnlyRootCanWrite) {
  const auto good = deb("dorvex-halvik", "0.1.39");
  const auto file = hand_over(good, testing::minisign_sign(keys_, good));
  ASSERT_TRUE(step(file));
  ASSERT_EQ(installed_.size(), 1u);
  // The copy lives outside the user's folder, so changing the handed-over file after the check
  // does not alter what gets installed.
  EXPECT_NE(installed_[0].copy.parent_path(), file.parent_path());
  EXPECT_EQ(installed_[0].bytes, testing::read_file(good));
  EXPECT_EQ(installed_[0].folder_owner, 0u);
  EXPECT_EQ(installed_[0].folder_mode, 0700u);
  EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
}  // namespace dorvex
