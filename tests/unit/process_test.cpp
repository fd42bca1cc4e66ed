#include "platform/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using ::testing::HasSubstr;

ProcessSpec spec(std::string program, std::vector<std::string> args = {}) {
  ProcessSpec s;
  s.program = std::move(program);
  s.args = std::move(args);
  return s;
}

// No child of this test process is left unreaped.
void expect_no_children() {
  int status;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
  testing::FakeEngine engine;
  engine.otherwise({.exit = 3, .out = "out\n", .err = "err\n"});
  auto r = run_process(spec(engine.program().string(), {"ps"}), {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r.output().exited);
  EXPECT_EQ(r.output().exit_code, 3);
  EXPECT_EQ(r.output().out, "out\n");
  EXPECT_EQ(r.output().err, "err\n");
  EXPECT_FALSE(r.output().success());
}

TEST(Process, DrainsLargeOutputOnBothStreamsTogether) {
  // Far more than a pipe buffer on each stream: reading one stream to its
  // end before the other would deadlock.
  testing::FakeEngine engine;
  const std::string chunk(1000, 'x');
  engine.otherwise({.out = chunk, .err = chunk, .repeat = 4000});
  auto r = run_process(spec(engine.program().string()), {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r.output().out.size(), 4'000'000u);
  EXPECT_EQ(r.output().err.size(), 4'000'000u);
}

TEST(Process, PipesStdinAndClosesIt) {
  RunOptions o;
  o.stdin_mode = StdinMode::Pipe;
  o.stdin_data = std::string(300'000, 'k') + "end";
  auto r = run_process(spec("cat"), o);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r.output().out, o.stdin_data);
}

TEST(Process, AChildThatStopsReadingCostsAnErrorNotTheProcess) {
  RunOptions o;
  o.stdin_mode = StdinMode::Pipe;
  o.stdin_data = std::string(8'000'000, 'k');
  auto r = run_process(spec("true"), o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RunFailure::Stdin);
  EXPECT_EQ(r.error().message, "Broken pipe (os error 32)");
  expect_no_children();
}

TEST(Process, StdinIsNeverTheTerminal) {
  // Both the default and the "program's own" stdin read as empty input, so
  // a child can never wait on a prompt.
  for (StdinMode mode : {StdinMode::Null, StdinMode::Inherit}) {
    RunOptions o;
    o.stdin_mode = mode;
    auto r = run_process(spec("cat"), o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.output().out, "");
  }
}

TEST(Process, AMissingProgramIsAStartFailureWithTheOsText) {
  for (std::string program : {"no-such-program-here", "/nonexistent/dir/prog"}) {
    auto r = run_process(spec(program), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RunFailure::Start);
    EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  }
}

TEST(Process, ABareNameIsLookedUpInTheChildsPath) {
  testing::TempDir bin;
  std::filesystem::create_symlink(testing::fake_engine_program(), bin / "mytool");
  testing::FakeEngine engine;
  engine.otherwise({.out = "found"});
  ProcessSpec s = spec("mytool", {"x"});
  s.set_env("PATH", bin.path().string());
  auto r = run_process(s, {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r.output().out, "found");
}

TEST(Process, EnvironmentChangesApplyOnTopOfTheInheritedOnes) {
  ::setenv("DORVEX_INHERITED", "kept", 1);
  ProcessSpec s = spec("env");
  s.set_env("DORVEX_SET", "one");
  s.set_env("DORVEX_SET", "two");
  auto r = run_process(s, {});
  ASSERT_TRUE(r);
  EXPECT_THAT(r.output().out, HasSubstr("DORVEX_INHERITED=kept\n"));
  EXPECT_THAT(r.output().out, HasSubstr("DORVEX_SET=two\n"));
  EXPECT_THAT(r.output().out, ::testing::Not(HasSubstr("DORVEX_SET=one")));
  // A variable the command leaves out is not inherited.
  ::setenv("DORVEX_DROPPED", "x", 1);
  s.unset_env = {"DORVEX_DROPPED"};
  r = run_process(s, {});
  ASSERT_TRUE(r);
  EXPECT_THAT(r.output().out, ::testing::Not(HasSubstr("DORVEX_DROPPED=")));
  EXPECT_THAT(r.output().out, HasSubstr("DORVEX_INHERITED=kept\n"));
}

// A child that writes without end (a file linked to /dev/zero) is stopped
// at the limit of the stream it floods, whichever that is.
TEST(Process, AStreamPastItsLimitStopsTheChildWithAClearText) {
  struct Case {
    const char* script;
    const char* stream;
  };
  for (const Case& c : {Case{"exec cat /dev/zero", "stdout"}, Case{"exec cat /dev/zero >&2", "stderr"},
                        Case{"head -c 70000 /dev/zero", "stdout"}}) {
    RunOptions o;
    o.max_output = 65536;
    o.deadline = std::chrono::seconds(30);
    auto r = run_process(spec("sh", {"-c", c.script}), o);
    ASSERT_FALSE(r) << c.script;
    EXPECT_EQ(r.error().kind, RunFailure::OutputTooLarge) << c.script;
    EXPECT_EQ(r.error().message, output_too_large_text(c.stream, 65536));
    EXPECT_THAT(r.error().message, HasSubstr(c.stream));
    expect_no_children();
  }
  RunOptions o;
  o.max_output = 65536;
  auto r = run_process(spec("head", {"-c", "65536", "/dev/zero"}), o);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r.output().out.size(), 65536u);
}

// The program's secrets stay with it: no child sees the MCP token, unless
// a command passes it on itself.
TEST(Process, NoChildInheritsTheWithheldVariables) {
  ::setenv("DORVEX_MCP_TOKEN", "secret-token", 1);
  auto r = run_process(spec("env"), {});
  ProcessSpec given = spec("env");
  given.set_env("DORVEX_MCP_TOKEN", "given");
  auto r2 = run_process(given, {});
  ::unsetenv("DORVEX_MCP_TOKEN");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_THAT(r.output().out, ::testing::Not(HasSubstr("DORVEX_MCP_TOKEN")));
  EXPECT_THAT(r.output().out, HasSubstr("PATH="));
  ASSERT_TRUE(r2);
  EXPECT_THAT(r2.output().out, HasSubstr("DORVEX_MCP_TOKEN=given\n"));
}

TEST(Process, ADeadlineKillsAndReapsTheChild) {
  RunOptions o;
  o.deadline = std::chrono::milliseconds(200);
  auto r = run_process(spec("sleep", {"30"}), o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RunFailure::TimedOut);
  expect_no_children();
}

TEST(Process, AnAbandonedEngineCommandWithoutKillIsStillReaped) {
  EngineCommand cmd;
  cmd.program = "sleep";
  cmd.args = {"0.3"};
  cmd.kill_on_abandon = false;
  RunOptions o;
  o.deadline = std::chrono::milliseconds(50);
  auto r = run_engine_command(cmd, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RunFailure::TimedOut);
  // The background reaper collects it once it ends on its own.
  for (int i = 0; i < 100; ++i) {
    int status;
    if (::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD) return;
    ::usleep(50'000);
  }
  ADD_FAILURE() << "the abandoned child was never reaped";
}

// The child exits at once, but a process it left behind keeps its stdout
// open, so the deadline passes after the child was reaped. By then its pid
// may name another process: here one made to take it on purpose (root sets
// the next pid through ns_last_pid). That process must not be killed.
TEST(Process, ADeadlinePassingAfterTheChildWasReapedSignalsNoReusedPid) {
  if (::access("/proc/sys/kernel/ns_last_pid", W_OK) != 0) GTEST_SKIP() << "the next pid cannot be chosen here";
  testing::TempDir dir;
  const std::string pid_file = (dir / "pid").string();
  std::atomic<bool> returned{false};
  RunResult result = RunError{RunFailure::Wait, "not run"};
  std::thread runner([&] {
    RunOptions o;
    o.deadline = std::chrono::seconds(6);
    result = run_process(spec("/bin/sh", {"-c", "echo $$ > " + pid_file + "; sleep 12 & exit 0"}), o);
    returned = true;
  });

  // The child's pid, once the child is gone.
  pid_t child = 0;
  while (child == 0) {
    std::ifstream f(pid_file);
    if (!(f >> child)) child = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (std::filesystem::exists("/proc/" + std::to_string(child))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A process of ours takes that pid.
  pid_t victim = -1;
  for (int attempt = 0; attempt < 50 && victim != child; ++attempt) {
    if (victim > 0) {
      ::kill(victim, SIGKILL);
      ::waitpid(victim, nullptr, 0);
    }
    std::ofstream("/proc/sys/kernel/ns_last_pid") << child - 1;
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_path, seconds, nullptr};
    if (::posix_spawn(&victim, sleep_path, nullptr, nullptr, argv, environ) != 0) victim = -1;
  }
  const bool in_place = victim == child && !returned;
  runner.join();
  int status = 0;
  const pid_t waited = victim > 0 ? ::waitpid(victim, &status, WNOHANG) : -1;
  if (victim > 0) {
    ::kill(victim, SIGKILL);
    ::waitpid(victim, nullptr, 0);
  }
  if (!in_place) GTEST_SKIP() << "another process took the pid first";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, RunFailure::TimedOut);
  EXPECT_EQ(waited, 0) << "the process that reused the pid was killed";
}

EngineCommand shell_command(const std::string& script) {
  EngineCommand c;
  c.program = "/bin/sh";
  c.args = {"-c", script};
  c.time_limit = std::chrono::seconds(20);
  return c;
}

// The writer's stdout reaches the reader whole and nowhere else; a side
// that ends early ends the other's stream, so neither is left waiting.
TEST(Process, APipeCarriesOneCommandsOutputIntoTheOther) {
  struct Case {
    const char* what;
    const char* writer;
    const char* reader;
    int writer_exit;
    int reader_exit;
    const char* reader_out;
    const char* writer_err;
  };
  const Case cases[] = {
      {"all of it", "head -c 3000000 /dev/zero; echo done >&2", "wc -c", 0, 0, "3000000\n", "done\n"},
      {"the writer fails", "printf ab; exit 4", "wc -c", 4, 0, "2\n", ""},
      {"the reader ends early", "while :; do echo y; done", "head -c 1 >/dev/null; exit 5", -1, 5, "", ""},
      {"the reader cannot start", "while :; do echo y; done", "exec /nonexistent/x", -1, 127, "", ""},
      // A writer that neither writes nor ends (Podman's export once its
      // import has failed): it is ended, not waited for until its limit.
      {"the writer holds on", "exec sleep 60", "exit 5", -1, 5, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t0 = std::chrono::steady_clock::now();
    const PipeResults r = run_engine_pipe(shell_command(c.writer), shell_command(c.reader));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    ASSERT_TRUE(r.reader) << r.reader.error().message;
    if (c.writer_exit >= 0) {
      ASSERT_TRUE(r.writer) << r.writer.error().message;
      EXPECT_EQ(r.writer.output().exit_code, c.writer_exit);
    } else if (r.writer) {
      EXPECT_FALSE(r.writer.output().success());  // a broken pipe ended it
    } else {
      EXPECT_EQ(r.writer.error().kind, RunFailure::Stopped);  // or the failed reader did
      continue;
    }
    EXPECT_EQ(r.writer.output().out, "");
    EXPECT_EQ(r.writer.output().err, c.writer_err);
    EXPECT_EQ(r.reader.output().exit_code, c.reader_exit);
    if (c.reader_exit == 0) EXPECT_EQ(r.reader.output().out, c.reader_out);
  }
  expect_no_children();
}

TEST(Process, OutputCanBeDiscarded) {
  RunOptions o;
  o.output = OutputMode::Null;
  auto r = run_process(spec("echo", {"hello"}), o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r.output().success());
  EXPECT_EQ(r.output().out, "");
}

// pid, parent and session of a process, from a copy of its /proc stat line.
struct ProcStat {
  long pid = 0, ppid = 0, session = 0;
};
std::optional<ProcStat> read_stat_copy(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // "pid (comm) state ppid pgrp session ..."; comm may hold blanks.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcStat st;
  st.pid = std::stol(line);
  std::istringstream rest(line.substr(close + 1));
  char state;
  long pgrp;
  rest >> state >> st.ppid >> pgrp >> st.session;
  return st;
}

template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    ::usleep(25'000);
  }
  return false;
}

TEST(Process, ADetachedChildRunsInItsOwnSessionAndIsReaped) {
  testing::TempDir dir;
  const auto copy = dir / "stat";
  // cp reads /proc/self/stat as itself: its own pid, parent and session.
  ASSERT_TRUE(spawn_detached(spec("cp", {"/proc/self/stat", copy.string()})));
  std::optional<ProcStat> st;
  ASSERT_TRUE(eventually([&] { return (st = read_stat_copy(copy)).has_value(); }));
  EXPECT_EQ(st->ppid, static_cast<long>(::getpid()));
  EXPECT_EQ(st->session, st->pid) << "not a session leader";
  EXPECT_NE(st->session, static_cast<long>(::getsid(0)));
  // Once it has ended nothing of it stays behind: no zombie.
  const auto proc = std::filesystem::path("/proc") / std::to_string(st->pid);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(proc); })) << "the child was not reaped";
}

TEST(Process, ADetachedChildReadsNothingFromStdin) {
  testing::TempDir dir;
  const auto copy = dir / "stdin";
  // Copying its stdin ends at once with an empty file: /dev/null.
  ASSERT_TRUE(spawn_detached(spec("cp", {"/proc/self/fd/0", copy.string()})));
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(copy); }));
  EXPECT_TRUE(eventually([&] {
    std::error_code ec;
    return std::filesystem::file_size(copy, ec) == 0 && !ec;
  }));
}

TEST(Process, ADetachedProgramThatCannotStartIsReported) {
  testing::TempDir dir;
  const auto not_executable = dir / "plain-file";
  std::ofstream(not_executable) << "not a program";
  for (const std::string& program :
       std::vector<std::string>{"no-such-program-here", "/nonexistent/dir/prog", not_executable.string()}) {
    const Status s = spawn_detached(spec(program));
    ASSERT_FALSE(s) << program;
    EXPECT_THAT(s.error(), HasSubstr("(os error ")) << program;
  }
  EXPECT_EQ(spawn_detached(spec("/nonexistent/dir/prog")).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace dorvex
