// The download, the signature check and the installer's start, against a
// loopback HTTPS feed and signatures made by Debian's minisign.
#include "installer/update_install.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "common/base64.h"
#include "common/text.h"
#include "installer/minisign_signature.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/update_feed.h"

namespace dorvex {
namespace {

using testing::Route;

// An ar archive header with the debian-binary member: enough for the bytes to be recognised as a
// Debian package, though nothing in it could be installed.
const std::string kDeb = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";

std::string feed(const std::string& url, const std::string& signature, const std::string& version = "0.1.39") {
  return nlohmann::json{{"version", version}, {"url", url}, {"signature", signature}}.dump();
}

// The signature file's text with its trusted comment replaced, as Base64.
std::string with_trusted_comment(const std::string& sig_b64, const std::string& comment) {
  // A minisign file has four lines: untrusted comment, signature, trusted comment, and a second
  // signature over the first one and the trusted comment. Only the third is exchanged, so the
  // second signature no longer fits. `file` is kept in a local because lines() returns views into
  // it.
  const std::string file = *base64_decode(sig_b64);
  const auto lines = text::lines(file);
  return base64_encode(std::string(lines[0]) + "\n" + std::string(lines[1]) + "\ntrusted comment: " + comment + "\n" +
                       std::string(lines[3]) + "\n");
}

Route cut_short(const std::string& body) {
  Route r{200, body};
  r.cut_short = true;
  return r;
}

// A folder with its own TMPDIR, an HTTPS feed and two key pairs. The updater is set up with the
// public key of keys_, so other_keys_ makes signatures that are sound but come from the wrong key.
// Tests that run the whole update then look at the exit count and at what is left in the temporary
// folder.
class UpdateInstall : public ::testing::Test {
 protected:
  UpdateInstall()
      : pki_(testing::make_test_pki(dir_.path())),
        server_(pki_),
        keys_(testing::make_minisign_keys(dir_.path(), "good")),
        other_keys_(testing::make_minisign_keys(dir_.path(), "other")) {}

  void SetUp() override {
    std::filesystem::create_directories(tmp_);
    testing::write_file(helper_, "");
  }

  // Signs `bytes` with `keys` (legacy or prehashed).
  std::string sign(const std::string& bytes, const testing::MinisignKeys& keys, bool legacy = false) {
    // The counter gives each payload its own file, payload-1, payload-2 and so on, so one signing
    // does not overwrite another.
    const auto file = dir_ / ("payload-" + std::to_string(++signed_));
    testing::write_file(file, bytes);
    return testing::minisign_sign(keys, file, "timestamp:1700000000\tfile:update", legacy);
  }
  // A Debian package would reach the privileged step (a stand-in file).
  testing::TestUpdater updater() {
    auto t = testing::test_updater({server_.url("/feed.json")}, pki_, keys_.configured());
    t.updater.update_helper = {helper_.string()};
    return t;
  }
  AvailableUpdate offered(const std::string& signature) {
    AvailableUpdate u;
    u.version = *parse_semver("0.1.39");
    u.current_version = *parse_semver("0.1.38");
    u.download_url = server_.url("/download");
    u.signature = signature;
    return u;
  }
  std::vector<std::filesystem::path> left_in_tmp() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp_)) out.push_back(e.path());
    return out;
  }

  // dir_ comes first because the paths, certificates and keys below are built from it, and it is
  // destroyed last, after TMPDIR has been put back.
  testing::TempDir dir_;
  std::filesystem::path tmp_ = dir_ / "tmp";
  std::filesystem::path helper_ = dir_ / "dorvex-update-install";
  testing::ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
  testing::TestPki pki_;
  testing::HttpsServer server_;
  testing::MinisignKeys keys_, other_keys_;
  int signed_ = 0;
};

TEST_F(UpdateInstall, VerifiesBothSignatureFormsAndRefusesTampering) {
  const auto t = updater();
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = sign(kDeb, keys_, legacy);
    EXPECT_TRUE(verify_update(t.updater, offered(sig), kDeb));

    std::string changed = kDeb;
    // Flips one bit in the middle; the length stays the same.
    changed[changed.size() / 2] ^= 1;
    EXPECT_EQ(verify_update(t.updater, offered(sig), changed).error(), "The signature verification failed");
    // The package is untouched here: the trusted comment is signed too, so changing it alone has
    // to be refused.
    EXPECT_EQ(verify_update(t.updater, offered(with_trusted_comment(sig, "timestamp:1 file:other")), kDeb).error(),
              "The signature verification failed");
    EXPECT_EQ(verify_update(t.updater, offered(sign(kDeb, other_keys_, legacy)), kDeb).error(),
              "The signature was created with a different key than the one provided");
    EXPECT_EQ(verify_update(t.updater, offered(sig), "<!DOCTYPE html><h1>502</h1>").error(),
              "The signature verification failed");
  }
}

TEST_F(UpdateInstall, RefusesKeysAndSignaturesThatCannotBeRead) {
  auto t = updater();
  const std::string good = sign(kDeb, keys_);
  struct Case {
    const char* what;
    std::string signature;
    std::string error_start;
  };
  // The cases go deeper step by step: Base64, UTF-8, the four-line form, then the algorithm. The
  // last one has the right sizes, 2 + 72 = 74 bytes for the signature line and 64 for the second
  // signature, so it is the two algorithm letters that get it refused.
  const Case cases[] = {
      {"not Base64", "not base64!", "invalid Base64"},
      {"not UTF-8", base64_encode("\xff\xfe\xfd"), "the update's signature is not UTF-8 text"},
      {"not a signature file", base64_encode("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"),
       kMinisignBadEncoding},
      {"too short", base64_encode("untrusted comment: x\n"), kMinisignBadEncoding},
      {"another algorithm",
       base64_encode("untrusted comment: x\n" + base64_encode("Xy" + std::string(72, 'a')) + "\ntrusted comment: y\n" +
                     base64_encode(std::string(64, 'b')) + "\n"),
       kMinisignUnsupported},
  };
  for (const auto& c : cases) {
    const auto r = verify_update(t.updater, offered(c.signature), kDeb);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.what << ": " << r.error();
  }
  // Nothing unsigned runs: no key, no update.
  t.updater.settings.pubkey.clear();
  EXPECT_FALSE(verify_update(t.updater, offered(good), kDeb));
}

TEST_F(UpdateInstall, FailuresWriteNothingAndKeepTheProgram) {
  const std::string html = "<!DOCTYPE html><html><body>Bad gateway</body></html>";
  const std::string text_file = "just text, signed";
  const std::string windows_exe = "MZ\x90\x00 a Windows program";
  struct Case {
    const char* what;
    Route download;
    std::string signature;
    std::string error;
  };
  // Failures come in a fixed order: status and transfer, then signature, then file kind. The last
  // two downloads are properly signed, so they pass the signature check and fail on kind alone;
  // the Windows program is refused because the target is Linux. An error ending in "..." is
  // compared by its start.
  const Case cases[] = {
      {"an HTML page instead of the package", Route{200, html}, sign(kDeb, keys_), "The signature verification failed"},
      {"another key", Route{200, kDeb}, sign(kDeb, other_keys_),
       "The signature was created with a different key than the one provided"},
      {"not found", Route{404, "missing"}, sign(kDeb, keys_), "`Download request failed with status: 404 Not Found`"},
      {"broken off", cut_short(kDeb), sign(kDeb, keys_), "error decoding response body from ..."},
      {"signed but of no known kind", Route{200, text_file}, sign(text_file, keys_), "invalid updater binary format"},
      {"a Windows installer on Linux", Route{200, windows_exe}, sign(windows_exe, keys_),
       "invalid updater binary format"},
  };
  // The temporary folder is a plain file here: a folder or file made before
  // the checks fail would end the call with "Not a directory" instead.
  const auto not_a_folder = dir_ / "tmp-is-a-file";
  testing::write_file(not_a_folder, "");
  // Set only after the table above, whose signatures were still made with the usual temporary
  // folder, and put back when the test ends.
  const testing::ScopedEnv no_temp_folder{"TMPDIR", not_a_folder.string()};
  for (const auto& c : cases) {
    server_.route("/feed.json", Route{200, feed(server_.url("/download"), c.signature)});
    server_.route("/download", c.download);
    auto t = updater();
    const auto client = make_https_client(t.updater.https);
    const auto r = perform_update(*client, t.updater);
    ASSERT_FALSE(r) << c.what;
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 3))) << c.what << ": " << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // No exit was asked for, so the running program stays up.
    EXPECT_EQ(*t.exits, 0) << c.what;
    EXPECT_TRUE(left_in_tmp().empty()) << c.what;
  }
  const auto download = server_.requests().back();
  EXPECT_EQ(download.path, "/download");
  EXPECT_EQ(download.headers.at("accept"), "application/octet-stream");
}

TEST_F(UpdateInstall, ADownloadFailureNamesTheStatusAndItsReason) {
  const std::pair<int, const char*> cases[] = {
      {404, "404 Not Found"},
      {421, "421 Misdirected Request"},
      {422, "422 Unprocessable Entity"},
      {425, "425 Too Early"},
      {451, "451 Unavailable For Legal Reasons"},
      {508, "508 Loop Detected"},
      {511, "511 Network Authentication Required"},
      {599, "599"},  // no registered name
  };
  const auto t = updater();
  for (const auto& [status, shown] : cases) {
    server_.route("/download", Route{status, "no"});
    // download_update is called directly, so no feed is needed. The status ends it before the
    // signature could matter.
    const auto r = download_update(*make_https_client(t.updater.https), t.updater.https, offered(sign(kDeb, keys_)));
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error(), std::string("`Download request failed with status: ") + shown + "`");
  }
}

TEST_F(UpdateInstall, AFeedThatStopsSendingFailsAndLeavesNothing) {
  std::promise<void> released;
  // The first 20 bytes of a package, then silence: the stall guard has to end the wait.
  Route silent{200, kDeb.substr(0, 20)};
  silent.hold_open = released.get_future().share();
  server_.route("/feed.json", Route{200, feed(server_.url("/download"), sign(kDeb, keys_))});
  server_.route("/download", silent);
  auto t = updater();
  t.updater.https.stall_after = std::chrono::seconds(1);
  const auto r = perform_update(*make_https_client(t.updater.https), t.updater);
  // Released before the assertions, because a failed ASSERT returns from the test at once.
  released.set_value();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error decoding response body from " + server_.url("/download") + ": "))
      << r.error();
  EXPECT_EQ(*t.exits, 0);
  EXPECT_TRUE(left_in_tmp().empty());
}

// Every case starts a new install in the same process. If a refused download kept the install
// slot, the next case would get kInstallRunningText instead of its own error.
TEST_F(UpdateInstall, ADownloadPastItsBoundsIsRefusedAndTheSlotIsFreed) {
  // Each download is signed as served, so only the bound stops it.
  const std::string big = kDeb + std::string(256 << 10, 'x');
  Route large{200, big};
  Route announced{200, kDeb};
  // 1 TiB announced for a body of a few dozen bytes: the announced length alone has to be enough
  // for the refusal.
  announced.content_length = std::uint64_t{1} << 40;
  Route trickle{200, kDeb + std::string(4000, 'x')};
  // About 100 bytes a second: steady enough for the stall guard, far below the 1 MiB a second
  // demanded below.
  trickle.trickle_every = std::chrono::milliseconds(100);
  // The signature in the table covers the unpacked package, so it would match if the client
  // decoded the body.
  Route compressed{200, testing::gzip(kDeb)};
  compressed.headers = {{"Content-Encoding", "gzip"}};
  struct Case {
    const char* what;
    Route download;
    std::string signed_bytes;
    std::string error;  // after "error decoding response body from URL: ", or whole
  };
  const Case cases[] = {
      {"past the ceiling", large, big, "the answer is larger than its limit of 64 KiB"},
      {"announced past the ceiling", announced, kDeb, "the answer is larger than its limit of 64 KiB"},
      {"a trickle", trickle, trickle.body, "the transfer averaged less than 1 MiB a second"},
      // Sent compressed although not asked: the bytes that came are checked.
      {"compressed", compressed, kDeb, "The signature verification failed"},
  };
  for (const auto& c : cases) {
    server_.route("/feed.json", Route{200, feed(server_.url("/download"), sign(c.signed_bytes, keys_))});
    server_.route("/download", c.download);
    auto t = updater();
    t.updater.https.download_ceiling = 64 << 10;
    t.updater.https.download_min_rate = 1 << 20;
    t.updater.https.stall_after = std::chrono::seconds(1);
    const auto r = perform_update(*make_https_client(t.updater.https), t.updater);
    ASSERT_FALSE(r) << c.what;
    // A lower-case "the " marks transfer errors, which carry the address in front. "The signature
    // verification failed" starts with a capital and is compared whole.
    if (c.error.starts_with("the ")) {
      EXPECT_EQ(r.error(), "error decoding response body from " + server_.url("/download") + ": " + c.error) << c.what;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
    EXPECT_EQ(server_.requests().back().headers.count("accept-encoding"), 0u) << c.what;
    EXPECT_EQ(*t.exits, 0) << c.what;
    EXPECT_TRUE(left_in_tmp().empty()) << c.what;
  }
}

TEST_F(UpdateInstall, NothingNewerDownloadsNothing) {
  server_.route("/download", Route{200, kDeb});
  // Two ways of having no update, an empty 204 and a signed release equal to the running 0.1.38,
  // give the same text.
  for (const Route& answer : {Route{204, ""}, Route{200, feed(server_.url("/download"), sign(kDeb, keys_), "0.1.38")}}) {
    server_.route("/feed.json", answer);
    auto t = updater();
    const auto r = perform_update(*make_https_client(t.updater.https), t.updater);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Không có bản cập nhật nào.");
  }
  EXPECT_EQ(server_.hits("/download"), 0);
}

TEST_F(UpdateInstall, AnInstallerThatCannotStartIsAFailure) {
  // A verified Windows installer on a machine that cannot run it: the start
  // fails, the call says so, the folder goes and the program lives on.
  const std::string exe = "MZ\x90\x00 installer";
  server_.route("/feed.json", Route{200, feed(server_.url("/download"), sign(exe, keys_))});
  server_.route("/download", Route{200, exe});
  auto t = updater();
  // The feed is in the flat form, so the changed target does not affect which entry is found; it
  // lets the MZ file pass the kind check and reach the start.
  t.updater.target = UpdateTarget{"windows", "x86_64", "nsis"};
  const auto r = perform_update(*make_https_client(t.updater.https), t.updater);
  ASSERT_FALSE(r);
  EXPECT_TRUE(text::contains(r.error(), "could not be started")) << r.error();
  EXPECT_EQ(*t.exits, 0);
  EXPECT_TRUE(left_in_tmp().empty());
}

// The first install is held inside its download while a second is tried; the first is then let go
// and must end as if nothing had happened.
TEST_F(UpdateInstall, OneInstallAtATime) {
  std::promise<void> release;
  // Signed with the wrong key, so the first run ends in an error and starts no installer.
  server_.route("/feed.json", Route{200, feed(server_.url("/download"), sign(kDeb, other_keys_))});
  server_.route("/download", Route{200, kDeb, {}, release.get_future().share()});
  auto first_updater = updater();
  // Written by the thread and read only after join(), so it needs no lock.
  Result<std::optional<std::string>> first = fail("not done");
  std::thread running([&] { first = perform_update(*make_https_client(first_updater.updater.https), first_updater.updater); });
  while (server_.hits("/download") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  auto second = updater();
  const auto refused = perform_update(*make_https_client(second.updater.https), second.updater);
  // Release and join come before the ASSERT: returning with a joinable thread would end the whole
  // process through std::terminate. The shared future stays ready once set, so the last call's
  // download is not held.
  release.set_value();
  running.join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kInstallRunningText);
  EXPECT_EQ(first.error(), "The signature was created with a different key than the one provided");
  // The slot is free again.
  EXPECT_EQ(perform_update(*make_https_client(second.updater.https), second.updater).error(),
            "The signature was created with a different key than the one provided");
}

}  // namespace
}  // namespace dorvex
