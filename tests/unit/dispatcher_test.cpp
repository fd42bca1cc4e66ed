/*
 * Sends commands by name with JSON arguments through a Dispatcher and checks the reply: its ok
 * flag and its exact JSON text. The fixture's call() turns the callback into a blocking call, so
 * many tests read as a request and its answer; those about order or threads build a Reply of their
 * own and watch when it fires. A command may answer inline, from a worker of the runtime or from a
 * separate thread, and several tests park the workers or hold the fake engine to tell these paths
 * apart. The engine must be scripted before the call, because a command can start on another
 * thread at once.
 */
#include "main/commands.h"
#include "main/dispatcher.h"

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "state.h"
#include "support/engine_fixture.h"
#include "support/home_dir.h"
#include "support/sandbox_world.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

// What the reply callback received. The JSON stays unparsed text, so that key order, quoting and
// escapes can be compared exactly.
struct Answer {
  bool ok;
  std::string json;
};

// The order of the members is a rule here: the dispatcher is built from the runtime and the app,
// and the app from the directory, so each must be declared after what it uses. They are destroyed
// in reverse, the dispatcher first and the directory last.
class Dispatch : public testing::EngineTest {
 protected:
  // Calls a command and waits for its one answer; none when the name is
  // not a command.
  std::optional<Answer> call(const std::string& name, const nlohmann::json& args) {
    // Shared ownership, because the callback may run on another thread: get() can wake this
    // function while set_value is still finishing there, and a promise on this stack could be gone
    // by then.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    Reply reply([promise, answers](bool ok, std::string json) {
      // A second set_value would throw on the answering thread. Later answers are only counted,
      // and the check on the count below reports them here.
      if (answers->fetch_add(1) == 0) promise->set_value({ok, std::move(json)});
    });
    // False means that no command has this name, so no answer will come and waiting on the future
    // would block for good.
    if (!dispatcher_.invoke_handler(name, args, reply)) return std::nullopt;
    auto answer = promise->get_future().get();
    EXPECT_EQ(answers->load(), 1);
    return answer;
  }

  testing::TempDir data_;
  std::shared_ptr<testing::TestApp> app_ = std::make_shared<testing::TestApp>(data_.path());
  // Four workers, the number TheEngineStartAnswersWhileEveryWorkerIsBusy parks. If this grows and
  // that loop does not, a worker stays free and that test no longer shows anything.
  AsyncRuntime runtime_{4};
  Dispatcher dispatcher_{runtime_, app_};
};

TEST_F(Dispatch, MatchesNamesExactly) {
  EXPECT_TRUE(dispatcher_.has_command("list_vms"));
  // Near misses: another case, a letter short, a trailing space, the empty name, and a plugin
  // command, which this table does not hold.
  for (const char* name : {"List_vms", "list_vm", "list_vms ", "", "plugin:dialog|message"}) {
    EXPECT_EQ(call(name, nlohmann::json::object()), std::nullopt) << name;
  }
}

TEST_F(Dispatch, AnswersTheVersionInline) {
  std::optional<Answer> answer;
  // Writing to a local by reference fits here since the answer is due on this thread, before
  // invoke_handler returns. A command that answers later needs shared state, as in call().
  Reply reply([&](bool ok, std::string json) { answer = Answer{ok, json}; });
  ASSERT_TRUE(dispatcher_.invoke_handler("app_version", nullptr, reply));
  ASSERT_TRUE(answer.has_value()) << "an inline command answers before invoke_handler returns";
  EXPECT_TRUE(answer->ok);
  // The quotes belong to the expected text: the answer is a JSON string, not bare characters.
  EXPECT_EQ(answer->json, "\"0.1.38\"");
}

TEST_F(Dispatch, ReadsArgumentsStrictly) {
  struct Case { const char* cmd; nlohmann::json args; std::string error; };
  // The refusal names the argument and the command, then the reason. A key missing at the top
  // level gives "missing required key"; a field missing inside opts still blames `opts` and gives
  // "missing field". For add_shared_folder with just a name, the first missing key, hostPath, is
  // the one reported.
  for (const Case& c : {
           // Values are not converted: neither the string "true" nor the integer 1 passes for a
           // boolean.
           Case{"set_runtime_skip", {{"skipped", "true"}},
                "invalid args `skipped` for command `set_runtime_skip`: invalid type: string \"true\", expected a boolean"},
           Case{"set_runtime_skip", nlohmann::json::object(),
                "invalid args `skipped` for command `set_runtime_skip`: command set_runtime_skip missing required key skipped"},
           Case{"set_runtime_skip", {{"skipped", 1}},
                "invalid args `skipped` for command `set_runtime_skip`: invalid type: integer `1`, expected a boolean"},
           Case{"suggest_vm_name", {{"base", 5}},
                "invalid args `base` for command `suggest_vm_name`: invalid type: integer `5`, expected a string"},
           Case{"suggest_vm_name", {{"base", {1, 2}}},
                "invalid args `base` for command `suggest_vm_name`: invalid type: sequence, expected a string"},
           Case{"install_vm", nlohmann::json::object(),
                "invalid args `opts` for command `install_vm`: command install_vm missing required key opts"},
           Case{"install_vm", {{"opts", "box"}},
                "invalid args `opts` for command `install_vm`: invalid type: string \"box\", expected struct InstallOpts"},
           Case{"install_vm", {{"opts", {{"vm_name", "box"}}}},
                "invalid args `opts` for command `install_vm`: missing field `key_name`"},
           Case{"install_vm", {{"opts", {{"key_name", "k"}}}},
                "invalid args `opts` for command `install_vm`: missing field `vm_name`"},
           Case{"install_vm", {{"opts", {{"vm_name", 5}, {"key_name", "k"}}}},
                "invalid args `opts` for command `install_vm`: invalid type: integer `5`, expected a string"},
           Case{"add_shared_folder", {{"name", "box"}},
                "invalid args `hostPath` for command `add_shared_folder`: command add_shared_folder missing required key hostPath"},
           Case{"add_shared_folder", {{"name", "box"}, {"hostPath", "/srv"}, {"vmPath", 1}},
                "invalid args `vmPath` for command `add_shared_folder`: invalid type: integer `1`, expected a string"},
           Case{"remove_shared_folder", {{"name", "box"}, {"vmPath", nullptr}},
                "invalid args `vmPath` for command `remove_shared_folder`: invalid type: null, expected a string"},
           Case{"rename_vm", {{"name", "box"}},
                "invalid args `newName` for command `rename_vm`: command rename_vm missing required key newName"},
           Case{"reauthorize_vm", {{"name", true}},
                "invalid args `name` for command `reauthorize_vm`: invalid type: boolean `true`, expected a string"},
       }) {
    const auto answer = call(c.cmd, c.args);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok) << c.cmd;
    // Building the expected text with dump() escapes it as JSON: the quotes around "true" inside
    // the first message become \" on both sides.
    EXPECT_EQ(answer->json, nlohmann::json(c.error).dump());
  }
  // Nothing ran: the state file was never written.
  EXPECT_FALSE(std::filesystem::exists(data_ / "state.json"));
}

TEST_F(Dispatch, SetRuntimeSkipWritesTheStateFile) {
  // A key the command does not know is ignored, not refused.
  const auto answer = call("set_runtime_skip", {{"skipped", true}, {"extra", "ignored"}});
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->json, "null");
  EXPECT_TRUE(load_app_state(*app_)->runtime_check_skipped);

  // The change has to read the old state before it writes. Column 2 in the error is the "o" of
  // "not": the "n" could still have begun null.
  testing::write_file(data_ / "state.json", "not json");
  const auto failed = call("set_runtime_skip", {{"skipped", false}});
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->json, nlohmann::json("expected ident at line 1 column 2").dump());
  // A state file that cannot be parsed is kept byte for byte, so a failed change does not wipe
  // what the user had.
  EXPECT_EQ(testing::read_file(data_ / "state.json"), "not json");
}

// A share change answers once the new container runs; its backup goes
// after the answer, on the same worker.
TEST_F(Dispatch, ARecreationsCleanUpComesAfterTheAnswer) {
  const testing::FakeHome home;
  engine_answers();
  engine_.with_world(testing::two_sandbox_world(true));
  auto promise = std::make_shared<std::promise<std::pair<bool, std::vector<std::string>>>>();
  // The engine is looked at inside the callback, on the thread that answers. Looking after get()
  // returns would race with the clean-up, which may have removed the backup by then.
  Reply reply([this, promise](bool ok, std::string json) {
    if (!ok) ADD_FAILURE() << json;
    // What the engine holds when the page gets the answer.
    promise->set_value({ok, testing::world_containers(engine_.world())});
  });
  ASSERT_TRUE(dispatcher_.invoke_handler("remove_shared_folder", {{"name", "box"}, {"vmPath", "/work"}}, reply));
  const auto [ok, at_answer] = promise->get_future().get();
  ASSERT_TRUE(ok);
  // rfind with position 0 can match at the start only, so this counts the names that begin with
  // the backup's prefix.
  const auto backup = [](const std::vector<std::string>& names) {
    return std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("box-preheal-", 0) == 0; });
  };
  EXPECT_EQ(backup(at_answer), 1);
  // Waits for the worker to finish what follows the answer; without it the backup might still be
  // there at the next check.
  runtime_.join();
  EXPECT_EQ(backup(testing::world_containers(engine_.world())), 0);
}

TEST_F(Dispatch, TaskCommandsAnswerJsonInKeyOrder) {
  engine_answers();
  // Both listings share their first four arguments and differ in the fifth, --format or --size, so
  // the prefixes must reach that far for each command to get its own output. The engine names b
  // before a on purpose.
  engine_.on_prefix({"ps", "-a", "--filter", "label=us.brenmoor.dorvex=1", "--format"},
                    {{.out = "b|running|127.0.0.1:20001->22/tcp\na|exited|\n"}});
  engine_.on_prefix({"image", "ls"}, {{.out = "1GB\n"}});
  engine_.on_prefix({"ps", "-a", "--filter", "label=us.brenmoor.dorvex=1", "--size"}, {{.out = "a|1MB\n"}});
  engine_.on({"inspect", "a"}, {{.out = "[]"}});
  engine_.on({"inspect", "b"}, {{.out = "[]"}});
  // A call that is not scripted above fails, so an unexpected query does not pass for an empty
  // success.
  engine_.otherwise({.exit = 1});

  // No argument object at all is fine for a command that reads no key.
  const auto vms = call("list_vms", nullptr);
  ASSERT_TRUE(vms && vms->ok) << vms->json;
  // The sandbox a comes first although the engine listed b first. The text is compared unparsed,
  // because nlohmann::json sorts keys and would hide their order.
  EXPECT_THAT(vms->json, ::testing::StartsWith(R"([{"vm_name":"a","key_path":")"));
  EXPECT_THAT(vms->json, ::testing::HasSubstr(R"("host_alias":"a","last_ip":null,"mounts":[]},{"vm_name":"b")"));

  const auto sizes = call("sandbox_sizes", {{"unused", 1}});
  ASSERT_TRUE(sizes && sizes->ok);
  EXPECT_EQ(sizes->json, R"({"image_size":"1GB","containers":{"a":"1MB"}})");

  // An absent base and a null one count as the same thing, no base given, while the integer 5 was
  // refused above.
  for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"base", nullptr}}}) {
    const auto name = call("suggest_vm_name", args);
    ASSERT_TRUE(name && name->ok);
    EXPECT_EQ(name->json, "\"dorvex-halvik\"");
  }
}

TEST_F(Dispatch, ABodysFailureRejectsWithItsMessage) {
  engine_answers();
  engine_.on_prefix({"ps"}, {{.out = "a|running|\n"}});
  // Valid JSON without the vms field, so the failure comes from the command's own work and not
  // from reading its arguments. Column 2 is the closing brace, where the object ends without it.
  testing::write_file(data_ / "state.json", "{}");
  const auto answer = call("list_vms", nullptr);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->json, "\"missing field `vms` at line 1 column 2\"");
}

// While a task is held in the engine, invoke_handler has already returned
// and an inline command still answers at once.
TEST_F(Dispatch, ATaskCommandIsNotRunInline) {
  // The version query blocks until release("go"), which keeps list_vms unanswered for as long as
  // the test needs.
  engine_.on(version_query(), {{.out = "4.3.1\n", .wait_for = "go"}});
  engine_.on_prefix({"ps"}, {{.out = ""}});
  // call() would wait for the answer and never reach the release below, so the promise and the
  // reply are kept apart here.
  auto listed = std::make_shared<std::promise<Answer>>();
  Reply reply([listed](bool ok, std::string json) { listed->set_value({ok, std::move(json)}); });
  auto answer = listed->get_future();
  ASSERT_TRUE(dispatcher_.invoke_handler("list_vms", nullptr, reply));
  EXPECT_FALSE(reply.used());

  const auto version = call("app_version", nullptr);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->json, "\"0.1.38\"");
  // Checked again after the inline answer: app_version has overtaken the task, which is still
  // held.
  EXPECT_FALSE(reply.used());

  // Must come before answer.get(), or the test would wait for a task that waits for the test.
  engine_.release("go");
  const Answer a = answer.get();
  EXPECT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "[]");
}

TEST(Reply, TextThatIsNotUtf8IsSentWithReplacementCharacters) {
  std::vector<std::pair<bool, std::string>> sent;
  const auto sink = [&](bool ok, std::string json) { sent.emplace_back(ok, std::move(json)); };
  // \xE9 is one byte that does not form a UTF-8 character before the slash, so it becomes one
  // replacement character. By default nlohmann's dump() throws on such text, and the page would
  // get no answer.
  Reply(sink).reject("public key not found at /home/caf\xE9/dorvex_halvik.pub");
  // Neither FF nor FE can occur in UTF-8, so two bytes give two replacement characters. Values
  // inside an object are treated like a plain message.
  Reply(sink).resolve(nlohmann::ordered_json{{"path", "/srv/\xFF\xFE"}});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], std::make_pair(false, std::string("\"public key not found at /home/caf\uFFFD/dorvex_halvik.pub\"")));
  EXPECT_EQ(sent[1], std::make_pair(true, std::string("{\"path\":\"/srv/\uFFFD\uFFFD\"}")));
}

TEST_F(Dispatch, ThePrerequisiteCommandsAnswerThroughTheTable) {
  // The machine's only engine is the fake docker CLI, which answers.
  engine_answers();
  const auto report = call("preflight", nullptr);
  ASSERT_TRUE(report && report->ok) << report->json;
  // Whether the client can be installed is the platform's: only its place and type are fixed here.
  auto fields = nlohmann::ordered_json::parse(report->json);
  EXPECT_TRUE(fields["ssh_client_installable"].is_boolean()) << report->json;
  // Sixth place, between runtime_skipped and docker_desktop. The parse above uses ordered_json
  // because plain json would sort the keys and lose the place.
  EXPECT_EQ(std::next(fields.begin(), 5).key(), "ssh_client_installable");
  // Taken out so that the rest can be compared as one text whatever the platform answered.
  fields.erase("ssh_client_installable");
  EXPECT_EQ(fields.dump(),
            R"({"docker":"Docker 4.3.1","docker_installed":true,"runtime":"docker","ssh_keygen":false,)"
            R"("runtime_skipped":false,"docker_desktop":false,"engine_refused":false})");

  const auto started = call("start_docker_desktop", {{"unused", 1}});
  ASSERT_TRUE(started && started->ok) << started->json;
  EXPECT_EQ(started->json, "\"Docker 4.3.1\"");

  const auto ide = call("launch_kiro", nullptr);
  ASSERT_TRUE(ide);
  EXPECT_FALSE(ide->ok);
  EXPECT_EQ(ide->json, nlohmann::json("Không tìm thấy Kiro IDE trên máy này. Hãy cài Kiro trước.").dump());
  // The installer is served too; it is not run here, where it would change
  // the machine.
  EXPECT_TRUE(dispatcher_.has_command("install_ssh_keygen_now"));
}

TEST_F(Dispatch, TheEngineStartAnswersWhileEveryWorkerIsBusy) {
  engine_answers();
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  // One blocker for each worker of runtime_. They share one future, so a single set_value frees
  // all four.
  for (int i = 0; i < 4; ++i) runtime_.spawn([released] { released.wait(); });
  // Held on a worker, this call would never answer (the test's time limit).
  const auto started = call("start_docker_desktop", nullptr);
  // Comes before the assertions, which may leave the test early, so that the workers are let go
  // either way.
  release.set_value();
  ASSERT_TRUE(started && started->ok) << (started ? started->json : "");
  EXPECT_EQ(started->json, "\"Docker 4.3.1\"");
}

TEST(DispatchCommands, TheCommandsThatWaitOnTheUserRunOnThreadsOfTheirOwn) {
  // The OpenSSH install waits for a password dialog and is not run here,
  // where it would change the machine; the engine start is shown above.
  const auto table = command_table();
  for (const char* name : {"install_ssh_keygen_now", "start_docker_desktop", "check_for_updates", "install_update"}) {
    // Stops here for a missing name, since at() below would throw.
    ASSERT_TRUE(table.count(name)) << name;
    EXPECT_EQ(table.at(name).run_on, RunOn::Thread) << name;
  }
}

TEST(DispatchUpdates, RunOffTheWorkersEvenWhenAllAreBusy) {
  testing::TempDir data;
  // With a single worker, one parked task fills the pool.
  AsyncRuntime runtime(1);
  Dispatcher dispatcher(runtime, std::make_shared<testing::TestApp>(data.path()));
  std::promise<void> release;
  runtime.spawn([f = release.get_future().share()] { f.wait(); });
  for (const char* name : {"check_for_updates", "install_update"}) {
    std::promise<Answer> answer;
    ASSERT_TRUE(dispatcher.invoke_handler(name, nullptr, Reply([&](bool ok, std::string json) {
                                            answer.set_value({ok, json});
                                          })));
    const Answer a = answer.get_future().get();
    EXPECT_FALSE(a.ok) << name;
    // An error is enough: the command's body ran and replied while the only worker was blocked.
    EXPECT_EQ(a.json, "\"the updater facility is not registered\"") << name;
  }
  // The parked task has to be freed first, as join() waits for it.
  release.set_value();
  runtime.join();
}

TEST(Reply, IsUsedExactlyOnce) {
  int calls = 0;
  Reply reply([&](bool, std::string) { ++calls; });
  // Copies share one used mark, so whichever answers first silences the others: the copy's reject
  // and the second resolve do nothing.
  Reply copy = reply;
  reply.resolve(1);
  copy.reject("late");
  reply.resolve(2);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(copy.used());
}

}  // namespace
}  // namespace dorvex
