// The Windows process layer, driven through the fake engine built as a
// Windows program.

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/fake_engine.h"

namespace dorvex {
namespace {

using ::testing::HasSubstr;

// The common start of these runs: the fake engine's own path as the program, and no console window
// for the child.
ProcessSpec engine_spec(const testing::FakeEngine& engine, std::vector<std::string> args = {}) {
  ProcessSpec s;
  s.program = engine.program().string();
  s.args = std::move(args);
  s.creation_flags = CREATE_NO_WINDOW;
  return s;
}

TEST(WindowsProcess, CapturesBothStreamsAndTheExitCode) {
  testing::FakeEngine engine;
  // An exit code other than 0 is still a finished run: the result holds an output, not an error,
  // and the caller reads the code from it.
  engine.otherwise({.exit = 3, .out = "out\n", .err = "err\r\n"});
  auto r = run_process(engine_spec(engine, {"ps"}), {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r.output().exited);
  EXPECT_EQ(r.output().exit_code, 3);
  // The bytes as written: no line-end translation on the way.
  EXPECT_EQ(r.output().out, "out\n");
  EXPECT_EQ(r.output().err, "err\r\n");
}

TEST(WindowsProcess, DrainsLargeOutputOnBothStreamsTogether) {
  testing::FakeEngine engine;
  // 1000 bytes repeated 2000 times make 2,000,000 on each stream, far beyond a pipe's buffer. If
  // one stream were read to its end before the other, the child would block on the full one and
  // neither side would go on.
  const std::string chunk(1000, 'x');
  engine.otherwise({.out = chunk, .err = chunk, .repeat = 2000});
  auto r = run_process(engine_spec(engine), {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r.output().out.size(), 2'000'000u);
  EXPECT_EQ(r.output().err.size(), 2'000'000u);
}

TEST(WindowsProcess, ArgumentsArriveExactlyAsGiven) {
  // The hard cases of the Windows quoting rules, read back by the child's
  // own command-line parser.
  const std::vector<std::string> args = {
      "plain", "", "two words", "say \"hi\"", "\"", "C:\\dir\\", "C:\\my dir\\", "a\\\\\"b", "tab\there",
      "{{.Names}}\t{{.State}}", "ünïcode ✓", "%PATH%", "trailing\\\\"};
  testing::FakeEngine engine;
  auto r = run_process(engine_spec(engine, args), {});
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(engine.call_args().size(), 1u);
  // The whole list is compared, so a dropped empty argument or one split at its space shows as
  // well.
  EXPECT_EQ(engine.call_args()[0], args);
}

TEST(WindowsProcess, PipesStdinAndClosesIt) {
  testing::FakeEngine engine;
  RunOptions o;
  o.stdin_mode = StdinMode::Pipe;
  // 300,005 bytes do not fit a pipe's usual buffer, so writing goes on while the child reads. The
  // ending shows that the last bytes arrive and that \r\n is left alone; the child sees the end of
  // its input only once the pipe is closed.
  o.stdin_data = std::string(300'000, 'k') + "end\r\n";
  auto r = run_process(engine_spec(engine, {"exec"}), o);
  ASSERT_TRUE(r) << r.error().message;
  const auto calls = engine.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].stdin_data, o.stdin_data);
}

TEST(WindowsProcess, StdinReadsAsEmptyUnlessPiped) {
  // Inherit is held to the same result as Null here. Each mode gets a new engine, so its log
  // starts empty and must hold one call.
  for (StdinMode mode : {StdinMode::Null, StdinMode::Inherit}) {
    testing::FakeEngine engine;
    RunOptions o;
    o.stdin_mode = mode;
    auto r = run_process(engine_spec(engine), o);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(engine.calls().size(), 1u);
    EXPECT_EQ(engine.calls()[0].stdin_data, "");
  }
}

TEST(WindowsProcess, AChildThatStopsReadingCostsAnError) {
  testing::FakeEngine engine;
  engine.otherwise({.read_stdin = false});
  RunOptions o;
  o.stdin_mode = StdinMode::Pipe;
  // Large enough not to fit the pipe's buffer: a few bytes could be written in full although the
  // child never reads them, and the run would show no error.
  o.stdin_data = std::string(8'000'000, 'k');
  auto r = run_process(engine_spec(engine), o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RunFailure::Stdin);
  // The number is left open, so the test asks for a system error but not for a particular one.
  EXPECT_THAT(r.error().message, HasSubstr("(os error "));
}

TEST(WindowsProcess, ADeadlineTerminatesAndWaitsForTheChild) {
  testing::FakeEngine engine;
  // The answer would come after 30,000 ms and the deadline is 300 ms, so the run has to end long
  // before "late" is written.
  engine.otherwise({.out = "late", .delay_ms = 30'000});
  RunOptions o;
  o.deadline = std::chrono::milliseconds(300);
  auto r = run_process(engine_spec(engine), o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RunFailure::TimedOut);
}

TEST(WindowsProcess, AnAbandonedEngineCommandIsLeftToFinish) {
  testing::FakeEngine engine;
  engine.otherwise({.delay_ms = 200});
  EngineCommand cmd;
  cmd.program = engine.program().string();
  // The caller still gets TimedOut, after 20 ms of the child's 200; this flag concerns the child's
  // fate, not the result.
  cmd.kill_on_abandon = false;
  RunOptions o;
  o.deadline = std::chrono::milliseconds(20);
  auto r = run_engine_command(cmd, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RunFailure::TimedOut);
}

// Both cases fail with the same kind, Start; only the system's number in the message tells a
// missing file from a missing folder.
TEST(WindowsProcess, AMissingProgramIsAStartFailureWithTheSystemText) {
  const std::pair<std::string, std::string> cases[] = {
      {"no-such-program-here", "(os error 2)"},             // file not found
      {"C:\\nonexistent\\dir\\prog.exe", "(os error 3)"},  // path not found
  };
  for (const auto& [program, code] : cases) {
    auto r = run_process(ProcessSpec{.program = program}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RunFailure::Start);
    EXPECT_THAT(r.error().message, HasSubstr(code)) << program;
  }
}

TEST(WindowsProcess, ABareNameIsLookedUpInTheChildsPathWithExeAdded) {
  testing::TempDir bin;
  std::filesystem::copy_file(testing::fake_engine_program(), bin / "mytool.exe");
  testing::FakeEngine engine;
  engine.otherwise({.out = "found"});
  ProcessSpec s{.program = "mytool", .args = {"x"}};
  // The folder is in the child's PATH only, not in this process's, so a search along the parent's
  // PATH would not find the tool.
  s.set_env("PATH", bin.path().string());
  auto r = run_process(s, {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r.output().out, "found");
}

TEST(WindowsProcess, BatchFilesAreNotStarted) {
  // cmd.exe would read the arguments by its own rules.
  testing::TempDir bin;
  // The file does exist in the folder on PATH, so the failure below is not that of a missing
  // program.
  testing::write_file(bin / "tool.cmd", "@echo hi\r\n");
  ProcessSpec s{.program = "tool.cmd"};
  s.set_env("PATH", bin.path().string());
  auto r = run_process(s, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RunFailure::Start);
}

TEST(WindowsProcess, EnvironmentChangesApplyOnTopOfTheInheritedOnes) {
  testing::FakeEngine engine;
  ProcessSpec s = engine_spec(engine);
  s.set_env("HOME", "one");
  // The same name set again replaces the first value, so the child must see "two".
  s.set_env("HOME", "two");
  s.set_env("XDG_DORVEX", "set");
  auto r = run_process(s, {});
  ASSERT_TRUE(r) << r.error().message;
  const auto calls = engine.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].env.value("HOME", ""), "two");
  EXPECT_EQ(calls[0].env.value("XDG_DORVEX", ""), "set");
  // FAKE_ENGINE_DIR was inherited, or the engine could not have logged.
}

TEST(WindowsProcess, OutputCanBeDiscarded) {
  testing::FakeEngine engine;
  engine.otherwise({.out = "hello"});
  RunOptions o;
  // The child still writes "hello" and its exit is still reported; only the text is dropped.
  o.output = OutputMode::Null;
  auto r = run_process(engine_spec(engine), o);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r.output().success());
  EXPECT_EQ(r.output().out, "");
}

}  // namespace
}  // namespace dorvex

namespace dorvex {
namespace {

TEST(WindowsProcess, ADetachedStartRunsOnItsOwn) {
  testing::FakeEngine engine;
  ProcessSpec s{.program = engine.program().string(), .args = {"detached", "a b"}};
  // Success here means started, not finished, so the loop below polls the log up to 600 times at
  // 50 ms, 30 seconds at most, and stops at the first call.
  ASSERT_TRUE(spawn_detached(s));
  // Nobody waits for it; it logs its call once it runs.
  for (int i = 0; i < 600 && engine.calls().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(engine.call_args().size(), 1u);
  EXPECT_THAT(engine.call_args()[0], ::testing::ElementsAre("detached", "a b"));

  // A start that fails is still reported to the caller, with the same system text as a run that is
  // waited for.
  const Status missing = spawn_detached(ProcessSpec{.program = "no-such-program-here"});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("(os error 2)"));
}

}  // namespace
}  // namespace dorvex
