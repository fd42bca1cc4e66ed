// End to end, as root: the dispatch driver checks a loopback HTTPS feed,
// downloads a signed Debian package of the program built by the test,
// hands it to the privileged step (the driver in that role, with the test's
// key as its built-in one), which installs it with apt-get; then it starts
// "the installed program" (a test-only stand-in that leaves a mark) and
// exits with 0. The package is removed afterwards.
#include <sys/stat.h>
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

  // The driver with the updater pointed at the test's feed; `pkexec`, when
  // given, stands in for pkexec.
  ProcessOutput driver(const std::string& requests, const std::filesystem::path& pkexec = {}) {
    testing::write_file(helper_, "#!/bin/sh\nexec '" DISPATCH_DRIVER_PROGRAM "' --updater-pubkey '" +
                                     keys_.configured() + "' --install-package \"$@\"\n");
    std::filesystem::permissions(helper_, std::filesystem::perms::owner_all);
    std::vector<std::string> args = {
        "--updater-endpoint", server_.url("/dorvex-halvik-sandbox/{{target}}-{{arch}}/latest-v2.json"),
        "--updater-pubkey",   keys_.configured(),
        "--updater-test-ca",  pki_.ca_cert.string(),
        "--updater-restart",  restart_.string(),
        "--updater-helper",   helper_.string()};
    if (!pkexec.empty()) args.insert(args.end(), {"--updater-pkexec", pkexec.string()});
    return run(DISPATCH_DRIVER_PROGRAM, args, {{"TMPDIR", tmp_.string()}, {"HOME", dir_.path().string()}}, requests);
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
  std::filesystem::path helper_ = dir_ / "privileged-step.sh";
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

  // A signed package that apt-get refuses: the call fails with its words,
  // the folders go, nothing is installed and the driver lives on to answer.
  offer(testing::make_test_deb(dir_ / "packages", kPackage, "0.1.39", "Depends: dorvex-no-such-package\n"));
  const auto refused = driver(R"({"id":1,"cmd":"install_update","args":{}})" "\n");
  EXPECT_EQ(refused.exit_code, 0);
  EXPECT_TRUE(text::contains(refused.out, R"("id":1,"ok":false,"error":"apt-get install exited with exit code: )")) << refused.out;
  EXPECT_TRUE(tmp_is_empty());
  EXPECT_EQ(installed_version(), "");

  // Another process of the user swaps the package while the password dialog
  // would be up, before the privileged step starts: the step checks its own
  // copy and refuses; the swapped package is never installed.
  const auto swapped = testing::make_test_deb(dir_ / "packages", kPackage, "0.1.40");
  const auto swapping_pkexec = dir_ / "swapping-pkexec.sh";
  testing::write_file(swapping_pkexec, "#!/bin/sh\nfor last; do :; done\ncp '" + swapped.string() +
                                           "' \"$last.new\" && mv -f \"$last.new\" \"$last\"\nexec \"$@\"\n");
  std::filesystem::permissions(swapping_pkexec, std::filesystem::perms::owner_all);
  offer(package);
  const auto swap = driver(R"({"id":1,"cmd":"install_update","args":{}})" "\n", swapping_pkexec);
  EXPECT_EQ(swap.exit_code, 0);
  EXPECT_TRUE(text::contains(swap.out, R"("id":1,"ok":false,"error":"The signature verification failed")")) << swap.out;
  EXPECT_EQ(installed_version(), "");
  EXPECT_TRUE(tmp_is_empty());

  // The same while the step runs: the file flips between the two packages
  // the whole time. Whatever root read, it installs the signed package or
  // refuses; never the swapped one.
  const auto racing_pkexec = dir_ / "racing-pkexec.sh";
  testing::write_file(racing_pkexec,
                      "#!/bin/sh\nfor last; do :; done\ncp \"$last\" \"$last.signed\"\n"
                      "( while :; do cp '" + swapped.string() + "' \"$last.new\" && mv -f \"$last.new\" \"$last\"; "
                      "cp \"$last.signed\" \"$last.new\" && mv -f \"$last.new\" \"$last\"; done ) &\n"
                      "racer=$!\n\"$@\"\nstatus=$?\nkill $racer\nwait $racer\nrm -f \"$last.new\" \"$last.signed\"\n"
                      "exit $status\n");
  std::filesystem::permissions(racing_pkexec, std::filesystem::perms::owner_all);
  const auto race = driver(R"({"id":1,"cmd":"install_update","args":{}})" "\n", racing_pkexec);
  EXPECT_EQ(race.exit_code, 0);
  const std::string after_race = installed_version();
  EXPECT_NE(after_race, "0.1.40");
  if (after_race.empty()) {
    EXPECT_TRUE(text::contains(race.out, R"("id":1,"ok":false,"error":")")) << race.out;
  } else {
    EXPECT_EQ(after_race, "0.1.39");
    (void)run("dpkg", {"--purge", kPackage});
  }
  EXPECT_TRUE(tmp_is_empty());
  std::filesystem::remove(started_mark_);

  offer(package);
  const auto checked = driver(R"({"id":1,"cmd":"check_for_updates","args":{}})" "\n");
  EXPECT_TRUE(text::contains(checked.out, R"({"id":1,"ok":true,"value":"0.1.39"})")) << checked.out << checked.err;

  const auto updated = driver(R"({"id":2,"cmd":"install_update","args":{}})" "\n");
  EXPECT_TRUE(updated.exited);
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_FALSE(text::contains(updated.out, R"("id":2)")) << "a successful install never answers: " << updated.out;
  EXPECT_EQ(installed_version(), "0.1.39");
  // The package brings its privileged step, root's own.
  struct stat helper {};
  ASSERT_EQ(::stat("/usr/libexec/dorvex-halvik-sandbox/dorvex-update-install", &helper), 0);
  EXPECT_EQ(helper.st_uid, 0u);
  EXPECT_EQ(helper.st_mode & 022, 0u);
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
