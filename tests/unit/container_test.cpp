/*
 * Checks how the engine's text output becomes sandbox data and which commands are sent to it. The
 * plain tests hand strings to the parsers and argument builders. The Containers tests script a
 * reply for an argument list on engine_, call the function, and compare its result and in places
 * the recorded calls. UnstartableEngine covers a program that cannot be started at all, as opposed
 * to one that exits with an error. Listing tests with a scripted reply call engine_answers()
 * first, because list_sandboxes() probes the engine before it asks for the listing.
 */
#include "docker/container.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/busy_names.h"
#include "docker/sandbox_security.h"
#include "support/engine_calls.h"
#include "support/engine_fixture.h"

namespace dorvex {
namespace {

using ::testing::ElementsAre;
using Args = std::vector<std::string>;
using testing::kListingCall;

TEST(StateWord, MapsTheEnginesTextExactly) {
  struct Case { const char* in; const char* out; };
  // White space around the word is trimmed, but letter case counts: " running\n" is Running, while
  // "Running" is Unknown. The capitalised forms that are accepted are Podman's own texts, and "Up"
  // needs the time after it.
  for (const Case& c : {Case{"running", "Running"}, Case{" running\n", "Running"}, Case{"exited", "Stopped"},
                        Case{"created", "Stopped"}, Case{"paused", "Suspended"}, Case{"restarting", "Starting"},
                        Case{"Running", "Unknown"}, Case{"dead", "Unknown"}, Case{"", "Unknown"},
                        // Podman's status texts in the same column
                        Case{"Up 5 minutes ago", "Running"}, Case{"Up", "Unknown"}, Case{"Created", "Stopped"},
                        Case{"Exited (137) Less than a second ago", "Stopped"}, Case{"Paused", "Suspended"}}) {
    EXPECT_EQ(state_word(c.in), c.out) << c.in;
  }
}

TEST(ParseHostPort, TakesTheFirstPieceThatPublishesPort22) {
  struct Case { const char* in; std::optional<std::uint16_t> port; };
  for (const Case& c : {
           Case{"0.0.0.0:2222->22/tcp, [::]:2222->22/tcp", 2222},
           Case{"127.0.0.1:8080->80/tcp, 127.0.0.1:20001->22/tcp", 20001},
           Case{"22/tcp", std::nullopt},
           Case{"0.0.0.0:70000->22/tcp", std::nullopt},
           Case{"0.0.0.0:+2222->22/tcp", 2222},
           Case{"0.0.0.0:2222->2222/tcp", std::nullopt},
           Case{"0.0.0.0:->22/tcp, 1.2.3.4:99->22/udp", 99},
           Case{"0.0.0.0:-1->22/tcp", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(parse_host_port(c.in), c.port) << c.in;
  }
}

TEST(MountsFromInspect, KeepsOnlyTheSharedFolders) {
  const std::string mixed = R"([{"Mounts": [
      {"Type": "volume", "Source": "dorvex-halvik-home-a", "Destination": "/home/ubuntu"},
      {"Type": "bind", "Source": "/w/site", "Destination": "/srv/site"},
      {"Type": "bind", "Source": "/x", "Destination": "/home/ubuntu"},
      {"Type": "bind", "Source": "/y", "Destination": "/home/ubuntu/"},
      {"Type": "bind", "Source": "/z", "Destination": "/etc/ssh/host_keys"},
      {"Type": "bind", "Source": "", "Destination": "/empty-source"},
      {"Type": "bind", "Destination": "/missing-source"},
      {"Type": "bind", "Source": 5, "Destination": "/number-source"},
      {"Type": "bind", "Source": "/a", "Destination": "/first"}]}])";
  // Volumes are dropped, and so are binds onto the two places that the sandbox's own volumes
  // occupy. Destinations are compared as exact text, which is why "/home/ubuntu/" with its final
  // slash stays. An entry whose Source is empty, absent or not a string is skipped without losing
  // the entries after it.
  EXPECT_EQ(mounts_from_inspect(mixed),
            (std::vector<SharedFolder>{{"/w/site", "/srv/site"}, {"/y", "/home/ubuntu/"}, {"/a", "/first"}}));
  // Text that is not JSON, or JSON of another shape, counts as having no shared folders; the
  // parser reports no error.
  for (const char* nothing : {"[]", "{}", "not json", "", R"([{"Mounts": {}}])", "[1]", R"([{"Name": "a"}])"}) {
    EXPECT_TRUE(mounts_from_inspect(nothing).empty()) << nothing;
  }
}

// A backslash separates Windows paths; in a POSIX path it is a character
// of the name (the folder "a\\b" is no "a/b").
TEST(MountSource, TurnsBackslashesIntoSlashesOnlyForWindowsPaths) {
  EXPECT_EQ(mount_source("C:\\work\\site", true), "C:/work/site");
  EXPECT_EQ(mount_source("C:\\work\\site", false), "C:\\work\\site");
  EXPECT_EQ(mount_source("/tmp/s/a\\b", false), "/tmp/s/a\\b");
  // The flag alone decides, not the look of the path: even one that starts with a slash is
  // rewritten when it is true.
  EXPECT_EQ(mount_source("/tmp/s/a\\b", true), "/tmp/s/a/b");
}

TEST(SandboxCreateArgs, HasTheFixedArgumentsThenTheFoldersThenTheImage) {
  // ElementsAre checks the order as well. The image has to come last, because the engine takes
  // whatever follows it as the command to run in the container; an option placed there would no
  // longer be an option.
  EXPECT_THAT(sandbox_create_args("box1", "img", {{"/work/site", "/srv/site"}}, 20017),
              ElementsAre("create", "--name", "box1", "--hostname", "box1", "--label", "us.brenmoor.dorvex=1",
                          "--restart", "unless-stopped", "-p", "127.0.0.1:20017:22/tcp", "--cap-drop", "MKNOD",
                          "--cap-drop", "SETFCAP", "--cap-drop", "FSETID", "--security-opt",
                          "seccomp=" + sandbox_seccomp_path().string(), "-v",
                          "dorvex-halvik-home-box1:/home/ubuntu", "-v", "dorvex-halvik-sshkeys-box1:/etc/ssh/host_keys",
                          "-v", "/work/site:/srv/site", "--cap-drop", "NET_RAW", "img"));
  const auto bare = sandbox_create_args("box1", "img", {}, 20017);
  // The list above has 28 entries; without the folder its "-v" and value go, which leaves 26.
  ASSERT_EQ(bare.size(), 26u);
  EXPECT_EQ(bare.back(), "img");
}

using Containers = testing::EngineTest;

TEST_F(Containers, AnEngineThatDoesNotAnswerListsNothingAndRunsNoPs) {
  engine_down();
  auto r = list_sandboxes();
  // The result is a success that holds an empty map, so callers cannot tell a silent engine from
  // one without sandboxes.
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(engine_calls().empty());
}

TEST_F(Containers, AFailingListingIsAnEmptyMap) {
  engine_answers();
  // The exit code and the error text are swallowed here; the caller gets the same empty map as
  // from an engine that does not answer.
  engine_.on(kListingCall, {{.exit = 125, .err = "boom"}});
  auto r = list_sandboxes();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST_F(Containers, ReadsTheListingLineByLine) {
  engine_answers();
  // The columns are name, state and ports. Of the eight lines, "short" lacks its third column, the
  // blank line has none, "busy" is hidden, and the two "dup" lines share one name once it is
  // trimmed. That leaves web, stopped, odd and dup. A fourth column, as in the last line, is
  // ignored.
  engine_.on(kListingCall, {{.out = "web|running|127.0.0.1:20001->22/tcp\n"
                           "stopped|exited|\n"
                           "odd| Running |\n"
                           "short|created\n"
                           "\n"
                           "busy|running|127.0.0.1:20003->22/tcp\r\n"
                           " dup |running|\n"
                           "dup|paused|127.0.0.1:1->22/tcp|extra\n"}});
  // The guard is kept in a named variable so that the mark lasts through the listing. The "busy"
  // line is otherwise well formed, so only the mark can keep it out.
  const BusyGuard guard = mark_busy({"busy"});
  auto r = list_sandboxes();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 4u);
  const auto& web = r->at("web");
  EXPECT_EQ(web.state, "Running");
  EXPECT_EQ(web.ips, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(web.ssh_port, 20001);
  EXPECT_EQ(r->at("stopped").state, "Stopped");
  EXPECT_TRUE(r->at("stopped").ips.empty());
  EXPECT_EQ(r->at("stopped").ssh_port, std::nullopt);
  EXPECT_EQ(r->at("odd").state, "Unknown");
  EXPECT_EQ(r->at("dup").state, "Suspended");  // the later line wins
  EXPECT_EQ(r->at("dup").ssh_port, 1);
  EXPECT_EQ(r->count("busy"), 0u);
}

// A recreation's backup is never a sandbox, whichever process made it and
// whether or not it is busy here; the caller may ask for them apart.
TEST_F(Containers, LeavesBackupsOutOfTheListing) {
  engine_answers();
  // A number after "-preheal-" makes a name a backup; "web-preheal" has none and is listed as a
  // sandbox of its own.
  engine_.on(kListingCall, {{.out = "web|running|127.0.0.1:20001->22/tcp\n"
                                    "web-preheal-1765000000|running|127.0.0.1:20001->22/tcp\n"
                                    "web-preheal-1764000000|exited|\n"
                                    "web-preheal|exited|\n"}});
  std::vector<std::string> backups;
  auto r = list_sandboxes(false, &backups);
  ASSERT_TRUE(r);
  std::vector<std::string> names;
  for (const auto& [name, info] : *r) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"web", "web-preheal"}));
  // The backups come in the order of the listing, not sorted: 1765000000 stands before 1764000000.
  EXPECT_EQ(backups, (std::vector<std::string>{"web-preheal-1765000000", "web-preheal-1764000000"}));
  // Leaving out the second argument does not turn the filter off; the backups' names are just not
  // handed over.
  EXPECT_EQ(list_sandboxes()->size(), 2u);
}

TEST_F(Containers, OneQueryEach) {
  engine_.on({"inspect", "--type=container", "there"}, {{.out = R"([{"Name": "there"}])"}});
  engine_.on({"inspect", "--type=container", "gone"}, {{.exit = 1, .err = "no such container"}});
  // A status word that is not known, such as "dead", gives "Unknown", while a failed inspect gives
  // no value at all.
  engine_.on({"inspect", "--format", "{{.State.Status}}", "a"}, {{.out = "restarting\n"}});
  engine_.on({"inspect", "--format", "{{.State.Status}}", "b"}, {{.out = "dead\n"}});
  engine_.on({"inspect", "--format", "{{.State.Status}}", "c"}, {{.exit = 1}});
  engine_.on({"port", "a", "22/tcp"}, {{.out = "0.0.0.0:20001\n[::]:20001\n"}});
  // Lines without a readable port are passed over: the first has no port, the second has " x" in
  // its place, so the third supplies 20002.
  engine_.on({"port", "b", "22/tcp"}, {{.out = "no port here\n0.0.0.0: x\n0.0.0.0:20002\n"}});
  engine_.on({"port", "c", "22/tcp"}, {{.out = ""}});
  // The exit code outweighs the output: this text holds a usable port and the one for "m" a usable
  // mount, yet both are ignored because the command failed.
  engine_.on({"port", "d", "22/tcp"}, {{.exit = 1, .out = "0.0.0.0:1\n"}});
  engine_.on({"inspect", "m"}, {{.exit = 1, .out = R"([{"Mounts":[{"Type":"bind","Source":"/a","Destination":"/b"}]}])"}});

  EXPECT_EQ(container_exists("there").value(), true);
  // A non-zero exit means "not there" and is still a successful answer; the error side is used
  // when the engine cannot be started, as UnstartableEngine shows.
  EXPECT_EQ(container_exists("gone").value(), false);
  EXPECT_EQ(container_status("a"), "Starting");
  EXPECT_EQ(container_status("b"), "Unknown");
  EXPECT_EQ(container_status("c"), std::nullopt);
  EXPECT_EQ(container_ssh_port("a"), 20001);
  EXPECT_EQ(container_ssh_port("b"), 20002);
  EXPECT_EQ(container_ssh_port("c"), std::nullopt);
  EXPECT_EQ(container_ssh_port("d"), std::nullopt);
  EXPECT_TRUE(inspect_mounts("m")->empty());
}

TEST_F(Containers, AFailedEngineCommandCarriesItsTrimmedStderr) {
  engine_.on({"rm", "-f", "box1"}, {{.exit = 1, .err = "  Error: no such container\n"}});
  engine_.on({"rm", "-f", "box2"}, {{.exit = 1}});
  EXPECT_EQ(run_runtime_checked({"rm", "-f", "box1"}).error(), "docker rm -f box1 failed: Error: no such container");
  // Without any error text the message still names the whole command and ends after the colon and
  // blank.
  EXPECT_EQ(run_runtime_checked({"rm", "-f", "box2"}).error(), "docker rm -f box2 failed: ");
  // No reply is scripted for this command; the fake engine then succeeds.
  EXPECT_TRUE(run_runtime_checked({"start", "ok"}));
}

TEST_F(Containers, TheKeyIsHandedOverOnStdinUnchanged) {
  engine_.on_prefix({"exec", "-i", "box"}, {{.exit = 0}});
  engine_.on_prefix({"exec", "-i", "broken"}, {{.exit = 1, .err = "chown: invalid user\n"}});
  const std::string key = "ssh-ed25519 AAAA dorvex_halvik";  // no final line end
  const Status authorized = authorize_key_in_container("box", key);
  ASSERT_TRUE(authorized) << authorized.error();
  EXPECT_EQ(authorize_key_in_container("broken", key).error(),
            "không thể cập nhật /home/ubuntu/.ssh/authorized_keys: chown: invalid user");
  const auto calls = engine_call_records();
  ASSERT_EQ(calls.size(), 2u);
  // With bash -c the argument after the script becomes $0 and the next one $1. So "authorize-key"
  // is just the name, and the second script arrives as the first parameter. The key is not among
  // the arguments.
  EXPECT_THAT(calls[0].args, ElementsAre("exec", "-i", "box", "bash", "-c", authorize_key_script(), "authorize-key",
                                         authorized_keys_script()));
  // Compared byte for byte: no line end is added to a key that comes without one.
  EXPECT_EQ(calls[0].stdin_data, key);
}

TEST(AuthorizeKeyScript, IsOneLineThatPassesKeyLinesAsData) {
  const std::string& s = authorize_key_script();
  const std::string& keys = authorized_keys_script();
  for (const std::string* script : {&s, &keys}) EXPECT_EQ(script->find('\n'), std::string::npos);
  // With -x and -F grep compares whole lines as plain text, so a dot or star in a key is no
  // pattern. The -e keeps a line that starts with a dash from being taken as an option.
  EXPECT_THAT(keys, ::testing::HasSubstr("grep -qxF -e \"$line\" /home/ubuntu/.ssh/authorized_keys"));
  EXPECT_THAT(s, ::testing::StartsWith("set -e; key=\"$(cat)\"; "));
  // Under set -e a failing last command would fail the whole script; "|| true" keeps its exit code
  // at zero.
  EXPECT_THAT(s, ::testing::EndsWith("|| true"));
}

// Puts a docker in place that is found but cannot be executed, so starting it fails before there
// is any exit code or output.
class UnstartableEngine : public ::testing::Test {
 protected:
  UnstartableEngine() {
    testing::write_file(bin_ / "docker", "not a program");  // exists, but cannot be run
    host_ = std::make_unique<platform::ScopedHost>(
        testing::linux_host_with_engines((bin_ / "docker").string(), std::nullopt));
  }
  // Declared before host_, so the folder exists when the constructor writes into it and is removed
  // only after the host that points there is gone.
  testing::TempDir bin_;
  std::unique_ptr<platform::ScopedHost> host_;
};

TEST_F(UnstartableEngine, FailsTheQueriesThatReportStartFailures) {
  // The functions that return a value or an error pass this text on. container_status() and
  // container_ssh_port() return a plain optional, so a failed start looks the same there as a
  // failed query.
  const std::string denied = "Permission denied (os error 13)";
  EXPECT_EQ(container_exists("a").error(), denied);
  EXPECT_EQ(inspect_mounts("a").error(), denied);
  EXPECT_EQ(run_runtime_checked({"start", "a"}).error(), denied);
  EXPECT_EQ(authorize_key_in_container("a", "k").error(), denied);
  EXPECT_EQ(container_status("a"), std::nullopt);
  EXPECT_EQ(container_ssh_port("a"), std::nullopt);
  remove_image("x");  // ignored
  // The probe cannot start it either, so the listing is empty, not an error.
  EXPECT_TRUE(list_sandboxes()->empty());
}

}  // namespace
}  // namespace dorvex
