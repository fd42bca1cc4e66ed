// End to end, as root: the dispatch driver checks a loopback HTTPS feed,
// downloads a signed Debian package of the program built by the test,
// installs it with apt-get, starts "the installed program" (a test-only
// stand-in that leaves a mark) and exits with 0. The package is removed
// afterwards.
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "common/text.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/update_feed.h"

namespace dorvex {
namespace {

using testing::Route;

constexpr const char* kPackage = "dorvex-halvik";
constexpr const char* kFeedPath = "/dorvex-halvik-sandbox/linux-x86_64/latest-v2.json";

ProcessOutput run(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env = {}, const std::string& stdin_data = {}) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  for (const auto& [k, v] : env) spec.set_env(k, v);
  RunOptions options;
  options.deadline = std::chrono::minutes(15);
  if (!stdin_data.empty()) {
    options.stdin_mode = StdinMode::Pipe;
    options.stdin_data = stdin_data;
  }
  auto r = run_process(spec, options);
  if (!r) {
    ProcessOutput failed;
    failed.err = r.error().message;
    return failed;
  }
  return r.output();
}

std::string installed_version() {
  const auto out = run("dpkg-query", {"-W", "-f=${Status} ${Version}", kPackage});
  const std::string s(text::trim(out.out));
  if (!out.success() || !s.starts_with("install ok installed ")) return "";
  return s.substr(std::string("install ok installed ").size());
}

// Removes the package this test installed, also when an assertion failed.
struct PackageRemoval {
  ~PackageRemoval() {
    if (!installed_version().empty()) (void)run("dpkg", {"--purge", kPackage});
  }
};

class DebUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "installs a package: needs root";
    if (!installed_version().empty()) GTEST_SKIP() << kPackage << " is installed on this machine; left alone";
    std::filesystem::create_directories(tmp_);
  }

  // The driver with the updater pointed at the test's feed.
  ProcessOutput driver(const std::string& requests) {
    return run(DISPATCH_DRIVER_PROGRAM,
               {"--updater-endpoint", server_.url("/dorvex-halvik-sandbox/{{target}}-{{arch}}/latest-v2.json"),
                "--updater-pubkey", keys_.configured(), "--updater-test-ca", pki_.ca_cert.string(),
                "--updater-restart", restart_.string()},
               {{"TMPDIR", tmp_.string()}, {"HOME", dir_.path().string()}}, requests);
  }
  void offer(const std::filesystem::path& package) {
    server_.route("/dorvex-halvik_0.1.39_amd64.deb", Route{200, testing::read_file(package)});
    const nlohmann::json manifest = {
        {"version", "v0.1.39"},
        {"pub_date", "2026-12-16T12:00:00Z"},
        {"platforms",
         {{"linux-x86_64-deb",
           {{"url", server_.url("/dorvex-halvik_0.1.39_amd64.deb")},
            {"signature", testing::minisign_sign(keys_, package, "timestamp:1 file:dorvex-halvik_0.1.39_amd64.deb")}}}}}};
    server_.route(kFeedPath, Route{200, manifest.dump()});
  }
  bool tmp_is_empty() const { return std::filesystem::is_empty(tmp_); }

  testing::TempDir dir_{"dorvex-deb-update"};
  std::filesystem::path tmp_ = dir_ / "tmp";
  testing::TestPki pki_ = testing::make_test_pki(dir_.path());
  testing::HttpsServer server_{pki_};
  testing::MinisignKeys keys_ = testing::make_minisign_keys(dir_.path());
  std::filesystem::path restart_ = dir_ / "restart.sh";
  std::filesystem::path started_mark_ = dir_ / "started";
};

TEST_F(DebUpdate, InstallsTheSignedPackageStartsTheProgramAndExits) {
  const PackageRemoval removal;
  const auto made = run(DORVEX_SOURCE_DIR "/scripts/make-deb",
                        {DORVEX_BUILD_DIR, (dir_ / "packages").string(), "0.1.39"});
  ASSERT_TRUE(made.success()) << made.err;
  const std::filesystem::path package(std::string(text::trim(made.out)));
  testing::write_file(restart_, "#!/bin/sh\necho \"started $*\" > '" + started_mark_.string() + "'\n");
  std::filesystem::permissions(restart_, std::filesystem::perms::owner_all);

  // A package that apt-get refuses: the call fails with its words, the
  // folder goes, nothing is installed and the driver lives on to answer.
  const std::string broken = "!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\nbroken";
  testing::write_file(dir_ / "broken.deb", broken);
  offer(dir_ / "broken.deb");
  const auto refused = driver(R"({"id":1,"cmd":"install_update","args":{}})" "\n");
  EXPECT_EQ(refused.exit_code, 0);
  EXPECT_TRUE(text::contains(refused.out, R"("id":1,"ok":false,"error":"apt-get install exited with exit code: )")) << refused.out;
  EXPECT_TRUE(tmp_is_empty());
  EXPECT_EQ(installed_version(), "");

  offer(package);
  const auto checked = driver(R"({"id":1,"cmd":"check_for_updates","args":{}})" "\n");
  EXPECT_TRUE(text::contains(checked.out, R"({"id":1,"ok":true,"value":"0.1.39"})")) << checked.out << checked.err;

  const auto updated = driver(R"({"id":2,"cmd":"install_update","args":{}})" "\n");
  EXPECT_TRUE(updated.exited);
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_FALSE(text::contains(updated.out, R"("id":2)")) << "a successful install never answers: " << updated.out;
  EXPECT_EQ(installed_version(), "0.1.39");
  EXPECT_TRUE(std::filesystem::exists("/usr/bin/dorvex-halvik-sandbox") ||
              !std::filesystem::exists(DORVEX_BUILD_DIR "/app/dorvex-halvik-sandbox"));
  EXPECT_TRUE(tmp_is_empty()) << "the package's folder is removed once apt-get is done";

  // The stand-in for the installed program was started on its own.
  for (int i = 0; i < 600 && !std::filesystem::exists(started_mark_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(std::filesystem::exists(started_mark_));
  EXPECT_EQ(testing::read_file(started_mark_), "started \n");
}

}  // namespace
}  // namespace dorvex
