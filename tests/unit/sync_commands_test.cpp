// The sync and MCP commands through the dispatcher.
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/engine_query.h"
#include "docker/names.h"
#include "docker/recent_answers.h"
#include "main/dispatcher.h"
#include "state.h"
#include "mcp/settings.h"
#include "mcp/token.h"
#include "support/engine_calls.h"
#include "support/engine_fixture.h"
#include "support/sandbox_world.h"
#include "support/test_app.h"
#include "sync/sync.h"

namespace dorvex {
namespace {

using Args = std::vector<std::string>;
using testing::is_settings_write_call;
using testing::kListingCall;
using testing::settings_read_call;
using testing::settings_write_call;
using ::testing::HasSubstr;
using ::testing::Not;
// The inspect answer of a container that carries the program's label; without that label the MCP
// commands refuse the container.
const char* const kLabelled = R"([{"Name": "box", "Config": {"Labels": {"us.brenmoor.dorvex": "1"}}}])";

// What a command replied. On failure json holds the error as a quoted JSON string, not as bare
// text.
struct CommandAnswer {
  bool ok;
  std::string json;
};

// Runs commands through a real dispatcher and runtime against a scripted engine. The constructor
// sets a token before each test, so a test may unset it without harm to the next.
class SyncCommands : public testing::EngineTest {
 protected:
  SyncCommands() {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv(kMcpTokenVariable, "test-token", 1);
    engine_answers();
    engine_.on({"inspect", "--type=container", "box"}, {{.out = kLabelled}});
  }
  ~SyncCommands() override { ::unsetenv(kMcpTokenVariable); }

  // Sends one command and blocks until its reply comes. The callback refers to a promise on this
  // stack frame, which holds because get() does not return before the reply was given.
  CommandAnswer call(const std::string& name, const nlohmann::json& args) {
    std::promise<CommandAnswer> promise;
    auto done = promise.get_future();
    Reply reply([&promise](bool ok, std::string json) { promise.set_value({ok, std::move(json)}); });
    EXPECT_TRUE(dispatcher_.invoke_handler(name, args, reply)) << name;
    return done.get();
  }
  // Turns a failure back into plain text. A success gives a marker instead, so a comparison with
  // an expected error fails with a readable message.
  static std::string error(const CommandAnswer& a) { return a.ok ? std::string("(no error)") : nlohmann::json::parse(a.json).get<std::string>(); }
  // Collects the stdin of each settings write to box in call order. That stdin is the complete new
  // settings file, so tests can parse an element directly.
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& c : engine_call_records()) {
      if (is_settings_write_call(c.args, "box")) out.push_back(c.stdin_data);
    }
    return out;
  }
  // Tells whether any command was run inside a container, by looking for exec as the first engine
  // argument.
  bool any_exec() const {
    for (const auto& a : engine_calls()) {
      if (!a.empty() && a[0] == "exec") return true;
    }
    return false;
  }
  nlohmann::json statuses(const CommandAnswer& a) { return nlohmann::json::parse(a.json); }

  testing::TempDir home_;
  testing::TempDir data_;
  // Needs data_, so it comes after it. The dispatcher below takes both the runtime and this
  // pointer and is therefore last, which also makes it the first to be destroyed.
  std::shared_ptr<testing::TestApp> app_ = std::make_shared<testing::TestApp>(data_.path());
  AsyncRuntime runtime_{4};
  Dispatcher dispatcher_{runtime_, app_};
};

TEST_F(SyncCommands, RefusalsComeBeforeAnyExec) {
  struct Case {
    const char* cmd;
    nlohmann::json args;
    std::string error;
  };
  // Server ids must match exactly: neither other letter case nor a trailing blank is forgiven. The
  // name -l is refused before it can reach an engine command line, where it would read as an
  // option.
  const std::vector<Case> cases = {
      {"set_vm_mcp_enabled", {{"name", "box"}, {"serverId", "BRENMOOR-USERDB"}, {"enabled", true}},
       "Unknown MCP server: BRENMOOR-USERDB"},
      {"set_vm_mcp_enabled", {{"name", "box"}, {"serverId", "brenmoor-userdb "}, {"enabled", true}},
       "Unknown MCP server: brenmoor-userdb "},
      {"set_vm_mcp_enabled", {{"name", "box"}, {"serverId", "brenmoor-userdb"}, {"enabled", "yes"}},
       "invalid args `enabled` for command `set_vm_mcp_enabled`: invalid type: string \"yes\", expected a boolean"},
      {"set_vm_mcp_enabled", {{"name", "box"}, {"enabled", true}},
       "invalid args `serverId` for command `set_vm_mcp_enabled`: command set_vm_mcp_enabled missing required key "
       "serverId"},
      {"ensure_vm_mcp", {{"name", "-l"}}, kInvalidSandboxNameMessage},
      {"set_vm_mcp_enabled", {{"name", "-l"}, {"serverId", "brenmoor-userdb"}, {"enabled", true}},
       kInvalidSandboxNameMessage},
      {"vm_action", {{"name", "box"}}, "invalid args `action` for command `vm_action`: command vm_action missing "
                                       "required key action"},
  };
  for (const auto& c : cases) {
    const auto a = call(c.cmd, c.args);
    EXPECT_EQ(error(a), c.error) << c.cmd << " " << c.args.dump();
  }
  // A container without the program's label never gets the token.
  engine_.on({"inspect", "--type=container", "mine"}, {{.out = R"([{"Name": "mine", "Config": {"Labels": {}}}])"}});
  // The Vietnamese text means "is not a sandbox".
  EXPECT_THAT(error(call("ensure_vm_mcp", {{"name", "mine"}})), HasSubstr("không phải là sandbox"));
  // Has to stand before the token check below, since this one covers only the refusals that must
  // not reach a container.
  EXPECT_FALSE(any_exec());
  // Without a token an entry that needs one is refused, and nothing written.
  ::unsetenv(kMcpTokenVariable);
  EXPECT_THAT(error(call("ensure_vm_mcp", {{"name", "box"}})), HasSubstr(kMcpTokenVariable));
  EXPECT_THAT(writes(), ::testing::IsEmpty());
}

// What writes no token needs none: switching an entry off, and a file that
// holds every server already.
TEST_F(SyncCommands, WithoutATokenWhatWritesNoTokenStillWorks) {
  ::unsetenv(kMcpTokenVariable);
  // Builds a settings file that already has an entry for each of the four servers, so that ensure
  // finds nothing to add and needs no token.
  nlohmann::json servers = nlohmann::json::object();
  for (const char* id : {"brenmoor-userdb", "brenmoor-generate-image", "brenmoor-generate-tts", "brenmoor-website-hosting"}) {
    servers[id] = {{"url", "https://x.example/mcp"}};
  }
  engine_.on(settings_read_call("box"), {{.out = nlohmann::json({{"mcpServers", servers}}).dump()}});
  auto ensured = call("ensure_vm_mcp", {{"name", "box"}});
  ASSERT_TRUE(ensured.ok) << ensured.json;
  EXPECT_THAT(writes(), ::testing::IsEmpty());
  // The existing entry only has to gain its disabled mark, and that can be written without a
  // token.
  auto off = call("set_vm_mcp_enabled", {{"name", "box"}, {"serverId", "brenmoor-userdb"}, {"enabled", false}});
  ASSERT_TRUE(off.ok) << off.json;
  ASSERT_EQ(writes().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(writes()[0])["mcpServers"]["brenmoor-userdb"]["disabled"], true);

  // With an empty settings object the entry would have to be created, and a new entry carries the
  // token. The refusal comes before the write, so the count stays at 1.
  engine_.on(settings_read_call("box"), {{.out = "{}"}});
  auto on = call("set_vm_mcp_enabled", {{"name", "box"}, {"serverId", "brenmoor-userdb"}, {"enabled", true}});
  EXPECT_THAT(error(on), HasSubstr(kMcpTokenVariable));
  EXPECT_EQ(writes().size(), 1u);
}

TEST_F(SyncCommands, SwitchingAServerWritesOnlyThatEntry) {
  // Empty output from the settings read counts as no settings yet, not as broken JSON.
  engine_.on(settings_read_call("box"), {{.out = ""}});
  auto a = call("set_vm_mcp_enabled", {{"name", "box"}, {"serverId", "brenmoor-generate-tts"}, {"enabled", true}});
  ASSERT_TRUE(a.ok) << a.json;
  auto w = writes();
  ASSERT_EQ(w.size(), 1u);
  const auto servers = nlohmann::json::parse(w[0])["mcpServers"];
  // Just the switched server is added; the three others missing from the file stay missing.
  EXPECT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers["brenmoor-generate-tts"]["disabled"], false);
  const auto s = statuses(a);
  // The reply lists all four servers whether or not the file has them, in a fixed order: image
  // generation is at 0, speech at 2 and the user database at 3.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[2]["id"], "brenmoor-generate-tts");
  EXPECT_TRUE(s[2]["present"] && s[2]["enabled"]);
  for (int i : {0, 1, 3}) EXPECT_FALSE(s[i]["present"] || s[i]["enabled"]) << i;
  EXPECT_THAT(a.json, ::testing::StartsWith(R"([{"id":"brenmoor-generate-image","label":"Tạo ảnh AI","url":")"));
}

TEST_F(SyncCommands, SwitchingOffAnExistingEntryChangesOnlyItsDisabledAndAnEntryThatIsNoObjectIsReplaced) {
  // One entry with a URL and header of its own, which must be kept, and one that is a bare string
  // and so cannot take a disabled key.
  const std::string file =
      R"({"mcpServers": {"brenmoor-userdb": {"url": "https://mine.example/mcp", "headers": {"X": "y"}},
          "brenmoor-generate-image": "x"}})";
  engine_.on(settings_read_call("box"), {{.out = file}});
  // The scripted read returns the same file in both rounds, so the second write has to equal the
  // first.
  for (int round = 0; round < 2; ++round) {
    auto a = call("set_vm_mcp_enabled", {{"name", "box"}, {"serverId", "brenmoor-userdb"}, {"enabled", false}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(statuses(a)[3]["url"], "https://mine.example/mcp");
    EXPECT_FALSE(statuses(a)[3]["enabled"]);
  }
  auto w = writes();
  ASSERT_EQ(w.size(), 2u);  // written on every call
  EXPECT_EQ(w[0], w[1]);
  EXPECT_EQ(nlohmann::json::parse(w[0])["mcpServers"]["brenmoor-userdb"],
            nlohmann::json::parse(R"({"url": "https://mine.example/mcp", "headers": {"X": "y"}, "disabled": true})"));

  // The string entry is replaced by a whole new object rather than causing an error.
  auto a = call("set_vm_mcp_enabled", {{"name", "box"}, {"serverId", "brenmoor-generate-image"}, {"enabled", true}});
  ASSERT_TRUE(a.ok) << a.json;
  const auto replaced = nlohmann::json::parse(writes().back())["mcpServers"]["brenmoor-generate-image"];
  EXPECT_TRUE(replaced.is_object());
  EXPECT_EQ(replaced["disabled"], false);
}

TEST_F(SyncCommands, EnsureAddsWhatIsMissingAndReportsAStoppedSandbox) {
  // The one server present is switched off. Ensure has to leave it that way and put what is
  // missing into a single write.
  engine_.on(settings_read_call("box"), {{.out = R"({"mcpServers": {"brenmoor-userdb": {"disabled": true}}})"}});
  auto a = call("ensure_vm_mcp", {{"name", "box"}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(writes().size(), 1u);
  EXPECT_FALSE(statuses(a)[3]["enabled"]);
  EXPECT_TRUE(app_->events().empty());  // the pass's event, not this command's
  // The command changes the settings without marking the sandbox as synced.
  EXPECT_FALSE(is_mcp_synced("box"));

  // The engine's stderr reaches the user behind a fixed prefix, with its trailing newline removed.
  engine_.on(settings_read_call("box"), {{.exit = 1, .err = "Error: container box is not running\n"}});
  EXPECT_EQ(error(call("ensure_vm_mcp", {{"name", "box"}})), "docker exec failed: Error: container box is not running");
}

TEST_F(SyncCommands, VmActionRunsThePassAfterTheAction) {
  // A listing line is name, status and ports, split by bars. The address before the port mapped to
  // 22 becomes the new_ip below.
  engine_.on(kListingCall, {{.out = "box|running|127.0.0.1:20001->22/tcp\n"}});
  engine_.on(settings_read_call("box"), {{.out = "{}"}});
  auto a = call("vm_action", {{"name", "box"}, {"action", "purge"}});
  ASSERT_TRUE(a.ok) << a.json;
  // The reply is the result of the pass, not of the action. No state was saved before, so old_ip
  // is null and box counts as one update.
  EXPECT_EQ(a.json, R"({"updated":1,"changes":[{"vm_name":"box","host_alias":"box","old_ip":null,"new_ip":"127.0.0.1"}]})");
  EXPECT_EQ(error(call("vm_action", {{"name", "box"}, {"action", "pause"}})), "Unsupported action: pause");
  auto now = call("sync_now", nlohmann::json::object());
  ASSERT_TRUE(now.ok);
  // The synced mark is kept by name outside the fixture and would otherwise carry over into other
  // tests in this process.
  forget_synced_sandbox("box");
}

// A hung engine: every query that the page repeats is given up after the
// limit, so the workers never fill with stuck calls and the program keeps
// answering.
TEST_F(SyncCommands, AHungEngineNeverFillsTheWorkers) {
  // Ten minutes of delay, far beyond the 300 ms limit set below: an answer that comes soon shows
  // that the query was given up.
  engine_.on(kListingCall, {{.delay_ms = 600000}});
  engine_.on_prefix({"ps", "-a", "--filter", "label=us.brenmoor.dorvex=1", "--size"}, {{.delay_ms = 600000}});
  engine_.on_prefix({"image", "ls"}, {{.delay_ms = 600000}});
  engine_.otherwise({.exit = 1});
  set_engine_query_limit(std::chrono::milliseconds(300));
  // Four workers face twelve calls, so without the limit the first few stuck ones would hold every
  // worker.
  AsyncRuntime runtime(4);
  Dispatcher dispatcher(runtime, app_);
  std::vector<std::future<CommandAnswer>> answers;
  for (int round = 0; round < 3; ++round) {
    for (const char* cmd : {"sync_now", "list_vms", "sandbox_sizes", "sync_now"}) {
      // Shared with the callback, because the reply may come long after this loop step has ended.
      auto promise = std::make_shared<std::promise<CommandAnswer>>();
      answers.push_back(promise->get_future());
      Reply reply([promise](bool ok, std::string json) { promise->set_value({ok, std::move(json)}); });
      ASSERT_TRUE(dispatcher.invoke_handler(cmd, nlohmann::json::object(), reply));
    }
  }
  for (auto& f : answers) f.get();  // every call answers
  // The workers must be free again by now, and these two commands must succeed although the engine
  // still hangs.
  for (const char* cmd : {"app_version", "suggest_vm_name"}) {
    std::promise<CommandAnswer> answer;
    Reply reply([&](bool ok, std::string json) { answer.set_value({ok, std::move(json)}); });
    ASSERT_TRUE(dispatcher.invoke_handler(cmd, nlohmann::json::object(), reply));
    EXPECT_TRUE(answer.get_future().get().ok) << cmd;
  }
  // The limit is set for the whole process, so the normal one is put back for later tests.
  set_engine_query_limit(kEngineQueryLimit);
}

// One heal held in its commit: the page's sync_now calls that come meanwhile
// answer at once, and list_vms and another sandbox's action answer while
// the heal still holds (nothing is released until they have).
TEST_F(SyncCommands, AHeldHealLeavesListVmsAndOtherSandboxesAnswering) {
  engine_.with_world(testing::two_sandbox_world(false));
  // An exit caused by a port already in use is what starts the heal, and the heal's commit is then
  // held by the rule below.
  engine_.on({"inspect", "box"},
             {{.out = R"([{"Name": "box", "State": {"Status": "exited", "Error": "listen tcp 127.0.0.1:20001: bind: address already in use"},
                          "Config": {"Labels": {"us.brenmoor.dorvex": "1"}}, "Mounts": []}])"},
              {.pass = true}});
  engine_.on_prefix({"commit"}, {{.wait_for = "commit"}});
  // Shortens the time a sync_now waits to join a pass that is already running; after it, the call
  // answers with no changes.
  set_pass_join_limit(std::chrono::milliseconds(200));
  // Unlike call(), returns the future at once, so that many commands can be under way together.
  // The promise is shared because the callback outlives this lambda's frame.
  auto send = [&](const char* cmd, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answer = promise->get_future();
    Reply reply([promise](bool ok, std::string json) { promise->set_value({ok, std::move(json)}); });
    EXPECT_TRUE(dispatcher_.invoke_handler(cmd, args, reply));
    return answer;
  };
  auto healing = send("sync_now", nlohmann::json::object());
  // Waits until the engine has really received the commit; otherwise the calls below might finish
  // before the heal holds anything.
  for (bool committing = false; !committing; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    for (const auto& a : engine_.call_args()) committing = committing || (!a.empty() && a[0] == "commit");
  }
  std::vector<std::future<CommandAnswer>> polls;
  // Forty calls are ten times the number of workers, so waiting calls that kept a worker each
  // would leave none for the list and the stop.
  for (int i = 0; i < 40; ++i) polls.push_back(send("sync_now", nlohmann::json::object()));
  auto listed = send("list_vms", nlohmann::json::object());
  auto stopped = send("vm_action", {{"name", "other"}, {"action", "stop"}});
  // A bound on the test, not on the program: the old code answered only
  // after the commit was released.
  ASSERT_EQ(listed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const CommandAnswer list = listed.get();
  EXPECT_TRUE(list.ok) << list.json;
  EXPECT_THAT(list.json, HasSubstr("\"other\""));
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(stopped.get().ok);
  for (auto& p : polls) {
    // Checked before the release further down, so these replies cannot have come from the finished
    // heal.
    ASSERT_EQ(p.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(p.get().json, R"({"updated":0,"changes":[]})");
  }
  engine_.release("commit");
  // Lets the first pass finish before the limit is restored and the fixture taken down.
  healing.get();
  set_pass_join_limit(kPassJoinLimit);
}

// The engine's answers stand for its probe: an action after the list asks
// none, nor does the pass after it, however long after the list it comes;
// an engine that stopped since still gets its own message.
TEST_F(SyncCommands, AnActionAsksNoProbeWhereTheEngineAnswered) {
  engine_.with_world(testing::two_sandbox_world(true));
  // With a window of zero an answer is too old at once, so the single probe counted below does not
  // depend on how quickly the calls follow one another.
  set_recent_answer_window(std::chrono::milliseconds(0));
  ASSERT_TRUE(call("list_vms", nlohmann::json::object()).ok);
  ASSERT_TRUE(call("vm_action", {{"name", "box"}, {"action", "stop"}}).ok);
  ASSERT_TRUE(call("vm_action", {{"name", "box"}, {"action", "start"}}).ok);
  int probes = 0;
  // The comparison is evaluated first and adds 1 for each call that equals the version query.
  for (const auto& a : engine_.call_args()) probes += a == version_query();
  EXPECT_EQ(probes, 1);
  set_recent_answer_window(kRecentAnswerWindow);

  // A second engine that fails on everything, including the version query, takes the place of the
  // first.
  testing::FakeEngine down;
  down.on(version_query(), {{.exit = 1}});
  down.otherwise({.exit = 125, .err = "Cannot connect to the Docker daemon"});
  for (const char* action : {"stop", "delete"}) {
    // Lets the action start without a probe, so the failure first shows in a later engine command.
    // The user must still get the text that Docker is not running and Docker Desktop should be
    // opened.
    note_engine_answered();  // it answered its last command, then stopped
    EXPECT_EQ(error(call("vm_action", {{"name", "box"}, {"action", action}})),
              "Docker chưa chạy. Vui lòng mở Docker Desktop và thử lại.")
        << action;
  }
  note_engine_answered();
  EXPECT_EQ(error(call("rename_vm", {{"name", "box"}, {"newName", "web"}})),
            "Docker chưa chạy. Vui lòng mở Docker Desktop và thử lại.");
  // The failure has to be noticed before a stop is sent to the container.
  for (const auto& a : down.call_args()) EXPECT_NE(a[0], "stop");
}

// The action took effect, but the pass after it failed: the command fails
// with the pass's error.
TEST_F(SyncCommands, AVmActionWhosePassFailsFailsWithItsError) {
  engine_.with_world(testing::two_sandbox_world(true));
  // An unclosed object makes the state unreadable for the pass. The temporary stream closes at the
  // end of this statement, so the byte is on disk before the command runs.
  std::ofstream(data_.path() / "state.json") << "{";
  const CommandAnswer a = call("vm_action", {{"name", "box"}, {"action", "stop"}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(error(a), "(no error)");
  // The stop is not undone: the container stays stopped although the command reports failure.
  EXPECT_EQ(engine_.world()["containers"]["box"]["running"], false);
}

// With the engine down the MCP commands say what the engine said, not that
// the sandbox is missing.
TEST_F(SyncCommands, WithTheEngineDownTheMcpCommandsKeepTheEnginesText) {
  // Fails the label check itself, with the engine's own exit status and text instead of an empty
  // result.
  engine_.on({"inspect", "--type=container", "box"},
             {{.exit = 125, .err = "Error: unable to connect to Podman socket: connection refused\n"}});
  for (const auto& [cmd, args] :
       {std::pair<const char*, nlohmann::json>{"ensure_vm_mcp", {{"name", "box"}}},
        {"set_vm_mcp_enabled", {{"name", "box"}, {"serverId", "brenmoor-userdb"}, {"enabled", true}}}}) {
    // The message speaks of docker exec although the command that failed was the inspect; the
    // check after the loop confirms that no exec was run.
    EXPECT_EQ(error(call(cmd, args)), "docker exec failed: Error: unable to connect to Podman socket: connection refused")
        << cmd;
  }
  EXPECT_FALSE(any_exec());
}

}  // namespace
}  // namespace dorvex
