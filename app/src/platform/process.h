#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace dorvex {

// Windows process-creation flag that keeps a console window from opening.
// Carried in every command the program builds; it has no effect on POSIX.
// (<windows.h> defines it as a macro of the same value.)
#ifndef CREATE_NO_WINDOW
inline constexpr std::uint32_t CREATE_NO_WINDOW = 0x08000000;
#endif

// Variables that hold the program's secrets: no child inherits them (the
// IDE, the engine's CLI, helpers run as root). A command may still set one
// itself through ProcessSpec::env.
inline constexpr const char* kWithheldVariables[] = {"DORVEX_MCP_TOKEN"};

// A child process to start: program, arguments and the environment changes
// applied on top of the inherited environment. Never run through a shell.
struct ProcessSpec {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // set, in order; a later entry wins
  std::vector<std::string> unset_env;                     // not inherited (env may still set them)
  std::uint32_t creation_flags = 0;

  void set_env(std::string name, std::string value);
  const std::string* env_value(const std::string& name) const;
};

// The asynchronous child-process command that every engine command starts
// from. `kill_on_abandon`: when the wait for the child is given up (its
// time limit passed), the child is killed; otherwise it is left to finish
// and reaped in the background.
struct EngineCommand : ProcessSpec {
  bool kill_on_abandon = false;
  // Used when the run sets no deadline of its own: the child is killed and
  // reaped when it passes, so no engine command can hold its caller for
  // ever.
  std::optional<std::chrono::milliseconds> time_limit;

  EngineCommand& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
  EngineCommand& with_args(std::initializer_list<std::string> list) {
    args.insert(args.end(), list);
    return *this;
  }
};

// A helper program run to completion on the calling thread.
struct BlockingCommand : ProcessSpec {};

inline constexpr std::size_t kDefaultOutputLimit = std::size_t{16} << 20;

enum class StdinMode {
  Null,     // /dev/null
  Pipe,     // RunOptions::stdin_data is written, then the pipe is closed
  Inherit,  // the program's own stdin; on POSIX a GUI program's stdin may be a
            // terminal, and a child must never wait on a prompt there, so
            // this also gives /dev/null
};

enum class OutputMode {
  Capture,  // stdout and stderr are read together until both end
  Null,     // /dev/null
  Inherit,  // the program's own streams
};

struct RunOptions {
  StdinMode stdin_mode = StdinMode::Null;
  std::string stdin_data;
  OutputMode output = OutputMode::Capture;
  // Covers start, run and collection of the output. When it passes the
  // child is killed and reaped (or, for an EngineCommand without
  // kill_on_abandon, left running and reaped in the background).
  std::optional<std::chrono::milliseconds> deadline;
  // What is kept of each captured stream at most. A child that writes more
  // is killed and reaped and the run fails (OutputTooLarge): nothing a
  // child prints can take the program's memory.
  std::size_t max_output = kDefaultOutputLimit;
  // Set by run_engine_pipe only: one end of its pipe (a descriptor, or a
  // HANDLE on Windows) that becomes the child's stdin, or its stdout (then
  // only stderr is captured). The run closes it once the child has it, or
  // on failure.
  std::intptr_t stdin_from = -1;
  std::intptr_t stdout_to = -1;
  // When given: once it turns true the child is killed and reaped and the
  // run fails (Stopped); looked at every kStopCheck at least.
  const std::atomic<bool>* stop = nullptr;
};
inline constexpr std::chrono::milliseconds kStopCheck{100};

struct ProcessOutput {
  bool exited = false;  // false when ended by a signal
  int exit_code = -1;
  int signal = 0;
  std::string out;
  std::string err;

  bool success() const { return exited && exit_code == 0; }
};

enum class RunFailure {
  Start,      // the program could not be started
  Stdin,      // stdin could not be written in full
  TimedOut,   // the deadline passed
  Wait,       // waiting for the child failed
  OutputTooLarge,  // a captured stream passed RunOptions::max_output
  Stopped,    // RunOptions::stop turned true
};

// The text of an OutputTooLarge failure.
std::string output_too_large_text(const char* stream, std::size_t limit);

struct RunError {
  RunFailure kind;
  std::string message;  // "<message> (os error N)" for OS failures
};

// Either the child's outcome or why there is none.
class RunResult {
 public:
  RunResult(ProcessOutput out) : ok_(true), out_(std::move(out)) {}
  RunResult(RunError err) : ok_(false), err_(std::move(err)) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const ProcessOutput& output() const { return out_; }
  ProcessOutput& output() { return out_; }
  const RunError& error() const { return err_; }

 private:
  bool ok_;
  ProcessOutput out_;
  RunError err_{RunFailure::Start, {}};
};

RunResult run_process(const ProcessSpec& spec, const RunOptions& options, bool kill_on_deadline = true);
RunResult run_engine_command(const EngineCommand& cmd, const RunOptions& options);
RunResult run_blocking(const BlockingCommand& cmd, const RunOptions& options);

// Two engine commands run at once, the first's stdout feeding the second's
// stdin through a pipe (nothing of it is kept in memory or on disk), each
// within its own time limit; the first's stderr and the second's output are
// captured. A side that ends early ends the other's stream, so neither
// waits on it; a reader that fails also ends the writer, which may
// otherwise wait for ever on a stream that nobody reads (Podman's export
// does, after its import has failed).
struct PipeResults {
  RunResult writer;
  RunResult reader;
};
PipeResults run_engine_pipe(const EngineCommand& writer, const EngineCommand& reader);
// The pipe it hands its children: two ends no other child inherits.
Status make_child_pipe(std::intptr_t& read_end, std::intptr_t& write_end);

// Starts a program that runs on by itself: in a session of its own, stdin
// from /dev/null, output per `output` (Capture counts as Null: nobody
// reads it). The caller does not wait for it; it is reaped when it ends, so
// it never lingers as a zombie. Fails only when it cannot be started, with
// the OS text.
Status spawn_detached(const ProcessSpec& spec, OutputMode output = OutputMode::Null);

// Where a bare program name is found: the PATH given to the child when the
// command sets one, else the program's own PATH.
std::optional<std::string> find_in_path(const std::string& program, const std::string& path_value);

}  // namespace dorvex
