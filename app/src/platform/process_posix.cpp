/*
 * Starts child programs with posix_spawn and, for a blocking run, feeds input, collects output and
 * waits for the exit in one poll loop on the calling thread. A start resolves the executable, then
 * sets up descriptors, arguments and environment. The loop works on the parent's pipe ends and,
 * where the kernel offers one, a pidfd. It ends when the pipes are closed and the exit status is
 * known, or earlier on a stop request, the deadline, oversized output or a poll error. However it
 * ends, the child is reaped or left to a background thread that waits for it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "common/os_error.h"

extern char** environ;

namespace dorvex {
namespace {

// A child that exits before reading all its input must cost us an EPIPE,
// never the process.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Sole owner of a descriptor, closed on destruction; a negative value means none. It can be moved
// but not copied, so no two objects close the same descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int f = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = f;
  }

 private:
  int fd_ = -1;
};

// On failure both ends stay as they were and errno holds the reason. O_CLOEXEC keeps the ends from
// leaking through an exec; dup2 clears the flag on its copy, so the child's descriptors 0 to 2
// survive.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.reset(p[0]);
  write_end.reset(p[1]);
  return true;
}

// Keeps the flags already set, since F_SETFL replaces them all. The poll loop reads until EAGAIN
// and would block without this.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Copies our environment without the withheld and unset names, then applies the spec's own values.
// As those come last, a spec can still set a withheld name.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool withheld = false;
    const auto named = [&](std::string_view n) {
      // The '=' must follow the name directly: withholding FOO drops FOO=1 but keeps FOOBAR=1.
      return entry.size() > n.size() && entry.compare(0, n.size(), n) == 0 && entry[n.size()] == '=';
    };
    for (const char* name : kWithheldVariables) withheld = withheld || named(name);
    for (const auto& name : spec.unset_env) withheld = withheld || named(name);
    if (!withheld) out.emplace_back(entry);
  }
  for (const auto& [name, value] : spec.env) {
    const std::string prefix = name + "=";
    bool replaced = false;
    // The scan goes on after a match, as an inherited environment may hold a name twice and the
    // child could read the stale copy.
    for (auto& entry : out) {
      if (entry.compare(0, prefix.size(), prefix) == 0) {
        entry = prefix + value;
        replaced = true;
      }
    }
    if (!replaced) out.push_back(prefix + value);
  }
  return out;
}

// The pointers lead into the given strings, so the vector must outlive the result unchanged. The
// closing null pointer ends the list for exec.
std::vector<char*> as_argv(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The descriptor becomes readable when the child exits. On -1, run_process checks waitpid at
// intervals instead.
int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Reaps a child whose wait was given up, so it never lingers as a zombie.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

int pidfd_kill(int pidfd) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
#else
  (void)pidfd;
  errno = ENOSYS;
  return -1;
#endif
}

// Kills the child and reaps it. A child that was reaped already is left
// alone: its pid may name another process by now. Otherwise the pidfd names
// the child itself; without one the pid is still the child's, since only
// our wait could free it.
void kill_and_reap(pid_t pid, const Fd& pidfd, bool reaped) {
  if (reaped) return;
  if (!pidfd.valid() || pidfd_kill(pidfd.get()) != 0) ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Exit code 3 gives exited with exit_code 3; a death by SIGKILL gives signal 9 and leaves exited
// and exit_code at their initial values.
ProcessOutput outcome(int status) {
  ProcessOutput out;
  if (WIFEXITED(status)) {
    out.exited = true;
    out.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

}  // namespace

// A name with a slash is returned unchecked; if there is no such file, the spawn reports it.
std::optional<std::string> find_in_path(const std::string& program, const std::string& path_value) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  size_t start = 0;
  // The bound includes the end of the string, so a trailing ':' yields a last empty entry. For
  // "/bin:" (length 5) the second round starts at 5 and tries ".", then start 6 ends the loop.
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string::npos) end = path_value.size();
    std::string dir = path_value.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    // X_OK also succeeds for a searchable directory, hence the check for a regular file.
    if (::access(candidate.c_str(), X_OK) == 0) {
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

// The executable a spec names: looked up in the child's PATH when bare.
std::optional<std::string> spec_executable(const ProcessSpec& spec) {
  std::string path_value;
  // The spec's own PATH wins over ours; the fixed folders serve only when neither is set.
  if (const std::string* p = spec.env_value("PATH")) {
    path_value = *p;
  } else if (const char* p = std::getenv("PATH")) {
    path_value = p;
  } else {
    path_value = "/usr/bin:/bin";
  }
  return find_in_path(spec.program, path_value);
}

void add_null_output(posix_spawn_file_actions_t* fa) {
  posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
}

// Starts the child with the file actions that `actions` adds (every other
// descriptor closed); `setsid`: in a session of its own. Returns the
// posix_spawn error code (0 on success).
template <class Actions>
int spawn_child(const ProcessSpec& spec, const std::string& exe, bool setsid, pid_t& pid, Actions actions) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  actions(&fa);
  // Must come after the caller's actions: the child performs them in order, and the pipe ends they
  // copy from must still be open.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so the effect of ignore_sigpipe is undone for the
  // child. The empty mask likewise unblocks what the calling thread had blocked.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (setsid) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argv_strings;
  argv_strings.push_back(spec.program);
  argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_strings = child_environment(spec);
  auto argv = as_argv(argv_strings);
  auto envp = as_argv(env_strings);

  // The error comes back as the return value, not in errno.
  const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc;
}

}  // namespace

// Success means only that the child started; its exit status is dropped by the background reaper.
// Any mode but Inherit, Capture included, discards the output.
Status spawn_detached(const ProcessSpec& spec, OutputMode output) {
  ignore_sigpipe();
  const auto exe = spec_executable(spec);
  if (!exe) return fail(os_error_text(ENOENT));

  pid_t pid = -1;
  const int rc = spawn_child(spec, *exe, true, pid, [&](posix_spawn_file_actions_t* fa) {
    posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
    if (output != OutputMode::Inherit) add_null_output(fa);
  });
  if (rc != 0) return fail(os_error_text(rc));
  reap_in_background(pid);
  return {};
}

// Returns the child's outcome or the reason the run was given up. A grandchild that holds a
// captured stream open prolongs the run past the child's own exit. On a timeout, kill_on_deadline
// decides whether the child is killed or left running.
RunResult run_process(const ProcessSpec& spec, const RunOptions& options, bool kill_on_deadline) {
  ignore_sigpipe();
  using clock = std::chrono::steady_clock;
  const bool has_deadline = options.deadline.has_value();
  const clock::time_point deadline = clock::now() + options.deadline.value_or(std::chrono::milliseconds(0));

  // A pipe end handed over is ours to close, on every path.
  Fd given_in(static_cast<int>(options.stdin_from));
  Fd given_out(static_cast<int>(options.stdout_to));
  const auto exe = spec_executable(spec);
  if (!exe) return RunError{RunFailure::Start, os_error_text(ENOENT)};

  const bool capture = options.output == OutputMode::Capture;
  // A stdout handed over takes the place of our pipe: result.out stays empty while stderr is still
  // captured.
  const bool capture_out = capture && !given_out.valid();
  const bool pipe_stdin = options.stdin_mode == StdinMode::Pipe && !given_in.valid();
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if ((pipe_stdin && !make_pipe(in_r, in_w)) || (capture_out && !make_pipe(out_r, out_w)) ||
      (capture && !make_pipe(err_r, err_w))) {
    return RunError{RunFailure::Start, os_error_text(errno)};
  }

  pid_t pid = -1;
  const int rc = spawn_child(spec, *exe, false, pid, [&](posix_spawn_file_actions_t* fa) {
    if (given_in.valid()) {
      posix_spawn_file_actions_adddup2(fa, given_in.get(), 0);
    } else if (pipe_stdin) {
      posix_spawn_file_actions_adddup2(fa, in_r.get(), 0);
    } else {
      posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
    }
    if (given_out.valid()) posix_spawn_file_actions_adddup2(fa, given_out.get(), 1);
    if (capture) {
      if (capture_out) posix_spawn_file_actions_adddup2(fa, out_w.get(), 1);
      posix_spawn_file_actions_adddup2(fa, err_w.get(), 2);
    } else if (options.output == OutputMode::Null) {
      if (!given_out.valid()) posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
    }
  });
  if (rc != 0) return RunError{RunFailure::Start, os_error_text(rc)};

  // Our copies of the child's ends must go, or the reads never see EOF.
  given_in.reset();
  given_out.reset();
  in_r.reset();
  out_w.reset();
  err_w.reset();

  // The pid can't be reused before we wait for the child, so opening the pidfd after the spawn
  // still reaches the right process.
  Fd pidfd(pidfd_open(pid));
  std::optional<int> stdin_errno;
  size_t written = 0;
  if (pipe_stdin) {
    set_nonblocking(in_w.get());
    // With nothing to write, closing at once gives the child its EOF. The loop below closes the
    // end only after a write of more than 0 bytes or an error.
    if (options.stdin_data.empty()) in_w.reset();
  }
  if (capture) {
    set_nonblocking(out_r.get());
    set_nonblocking(err_r.get());
  }

  ProcessOutput result;
  std::optional<int> status;
  char buf[65536];
  while (true) {
    if (!status && !pidfd.valid()) {
      int st;
      const pid_t r = ::waitpid(pid, &st, WNOHANG);
      if (r == pid) status = st;
    }
    // Tested before stop and deadline, so a run that is already complete returns its result even
    // if either has come due.
    if (!in_w.valid() && !out_r.valid() && !err_r.valid() && status) break;

    pollfd fds[4];
    int n = 0;
    int i_in = -1, i_out = -1, i_err = -1, i_pid = -1;
    if (in_w.valid()) fds[i_in = n++] = {in_w.get(), POLLOUT, 0};
    if (out_r.valid()) fds[i_out = n++] = {out_r.get(), POLLIN, 0};
    if (err_r.valid()) fds[i_err = n++] = {err_r.get(), POLLIN, 0};
    if (pidfd.valid() && !status) fds[i_pid = n++] = {pidfd.get(), POLLIN, 0};

    if (options.stop && options.stop->load()) {
      kill_and_reap(pid, pidfd, status.has_value());
      return RunError{RunFailure::Stopped, "stopped"};
    }
    // The shortest limit that applies wins: with no pidfd (10 ms), no stop flag and 4 ms to the
    // deadline, poll waits 4 ms. With no limit, -1 waits for an event.
    int timeout_ms = -1;
    if (!pidfd.valid() && !status) timeout_ms = 10;  // no pidfd: poll the exit
    if (options.stop) {
      const int check = static_cast<int>(kStopCheck.count());
      timeout_ms = timeout_ms < 0 ? check : std::min(timeout_ms, check);
    }
    if (has_deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      // The cast drops fractions, so less than a whole millisecond left counts as expired.
      if (left <= 0) {
        if (kill_on_deadline) {
          kill_and_reap(pid, pidfd, status.has_value());
        } else if (!status) {
          reap_in_background(pid);
        }
        return RunError{RunFailure::TimedOut, "timed out"};
      }
      timeout_ms = timeout_ms < 0 ? static_cast<int>(left) : std::min<int>(timeout_ms, static_cast<int>(left));
    }
    const int pr = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
    if (pr < 0) {
      // The next round works out the time left anew, so signals don't stretch the deadline.
      if (errno == EINTR) continue;
      const int e = errno;
      kill_and_reap(pid, pidfd, status.has_value());
      return RunError{RunFailure::Wait, os_error_text(e)};
    }

    // False when the stream passed its limit.
    auto drain = [&](Fd& fd, std::string& into) {
      while (true) {
        const ssize_t got = ::read(fd.get(), buf, sizeof buf);
        if (got > 0) {
          // The limit holds for each stream separately. At max_output 100 with 90 bytes stored, a
          // read of 10 fits and one of 11 ends the run.
          if (into.size() + static_cast<size_t>(got) > options.max_output) return false;
          into.append(buf, static_cast<size_t>(got));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        fd.reset();  // EOF or a read error: nothing more comes from it
        return true;
      }
    };
    const char* overflow = nullptr;
    // Any bit counts, since a closed pipe may report POLLHUP alone; the read then finds the EOF.
    if (i_out >= 0 && fds[i_out].revents && !drain(out_r, result.out)) overflow = "stdout";
    if (i_err >= 0 && fds[i_err].revents && !drain(err_r, result.err)) overflow = "stderr";
    if (overflow) {
      kill_and_reap(pid, pidfd, status.has_value());
      return RunError{RunFailure::OutputTooLarge, output_too_large_text(overflow, options.max_output)};
    }
    if (i_in >= 0 && fds[i_in].revents) {
      if (fds[i_in].revents & (POLLERR | POLLHUP)) {
        // The error is only noted here: the loop goes on to collect the output and reap the child.
        stdin_errno = EPIPE;
        in_w.reset();
      } else {
        const ssize_t w = ::write(in_w.get(), options.stdin_data.data() + written,
                                  options.stdin_data.size() - written);
        // A pipe may take just part of the data; written marks where the next round resumes.
        if (w > 0) {
          written += static_cast<size_t>(w);
          if (written == options.stdin_data.size()) in_w.reset();
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
          stdin_errno = errno;
          in_w.reset();
        }
      }
    }
    if (i_pid >= 0 && fds[i_pid].revents) {
      int st;
      if (::waitpid(pid, &st, 0) == pid) status = st;
      // Closed even if waitpid failed; with status still unset, the next round turns to the
      // WNOHANG check.
      pidfd.reset();
    }
  }

  ProcessOutput finished = outcome(*status);
  finished.out = std::move(result.out);
  finished.err = std::move(result.err);
  // Undelivered input makes the run a failure even if the child exited with 0, and the captured
  // output is dropped.
  if (stdin_errno) return RunError{RunFailure::Stdin, os_error_text(*stdin_errno)};
  return finished;
}

// The caller's deadline takes precedence. When the command's time_limit applies instead, a timeout
// kills the child whatever kill_on_abandon says.
RunResult run_engine_command(const EngineCommand& cmd, const RunOptions& options) {
  if (!options.deadline && cmd.time_limit) {
    RunOptions limited = options;
    limited.deadline = cmd.time_limit;
    return run_process(cmd, limited, true);
  }
  return run_process(cmd, options, cmd.kill_on_abandon);
}

RunResult run_blocking(const BlockingCommand& cmd, const RunOptions& options) {
  return run_process(cmd, options, true);
}

// The caller owns both ends until it passes them on, say write_end as one run's stdout_to and
// read_end as another's stdin_from; run_process then closes them.
Status make_child_pipe(std::intptr_t& read_end, std::intptr_t& write_end) {
  Fd r, w;
  if (!make_pipe(r, w)) return fail(os_error_text(errno));
  read_end = r.release();
  write_end = w.release();
  return {};
}

}  // namespace dorvex
