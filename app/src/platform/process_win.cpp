/*
 * Starts programs with CreateProcessW and, for a blocking run, moves pipe data on helper threads
 * while the calling thread waits. A start resolves the executable, builds the command line and
 * environment block, and creates the process under a mutex shared by all starts. A blocking run
 * waits for the process first and for the helpers second, and takes their results from a
 * reference-counted state guarded by its own mutex. The helpers own their pipe ends, so a run that
 * is stopped or times out can return without them. A detached start uses the same launch code with
 * no pipes or helpers.
 */
#include "platform/process.h"

#include <algorithm>
#include <condition_variable>
#include <cwctype>
#include <memory>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "platform/command_line.h"
#include "platform/win32.h"

namespace dorvex {
namespace {

using platform::win32::Handle;
using platform::win32::error_text;
using platform::win32::last_error_text;
using platform::win32::narrow;
using platform::win32::widen;

bool is_file(const std::string& path) {
  const DWORD attrs = ::GetFileAttributesW(widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Only A to Z change, so the bytes of multi-byte UTF-8 characters pass through intact.
std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The last dot counts only within the file name: C:\v1.2\tool has no extension, while
// C:\bin\Tool.EXE gives .exe.
std::string extension_of(const std::string& path) {
  const size_t name_start = path.find_last_of("\\/:");
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (name_start != std::string::npos && dot < name_start)) return {};
  return lower_ascii(path.substr(dot));
}

// Batch files run through cmd.exe, which reads the command line by rules of
// its own: arguments quoted for programs could change what it does.
bool is_batch_file(const std::string& path) {
  const std::string ext = extension_of(path);
  return ext == ".bat" || ext == ".cmd";
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  // The lengths are passed because a view need not end in a NUL; TRUE makes the comparison ignore
  // case.
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// For =C:=C:\work the search from index 1 gives the name =C:, where a search from 0 would give an
// empty one.
std::wstring_view entry_name(std::wstring_view entry) {
  // Names may begin with '=' (the per-drive current folders).
  const size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

// The inherited environment with the command's changes applied (names
// compare without regard to case, as Windows does), as a block for
// CreateProcessW.
std::wstring environment_block(const ProcessSpec& spec) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) entries.emplace_back(p);
    ::FreeEnvironmentStringsW(block);
  }
  std::vector<std::string> dropped(std::begin(kWithheldVariables), std::end(kWithheldVariables));
  dropped.insert(dropped.end(), spec.unset_env.begin(), spec.unset_env.end());
  for (const auto& name : dropped) {
    const std::wstring wname = widen(name);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::wstring& e) { return same_name(entry_name(e), wname); }),
                  entries.end());
  }
  // Removing before adding leaves one entry per name even when the case differs: setting Path
  // drops an inherited PATH. As this follows the removals above, a spec can still set a withheld
  // name.
  for (const auto& [name, value] : spec.env) {
    const std::wstring wname = widen(name);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::wstring& e) { return same_name(entry_name(e), wname); }),
                  entries.end());
    entries.push_back(wname + L"=" + widen(value));
  }
  // Each entry ends in a NUL and one more ends the block: A=1 and B=2 become A=1, NUL, B=2, NUL,
  // NUL.
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

// Process starts are serialised: the child's ends of its pipes are made
// inheritable only while its own CreateProcessW runs, so no other child
// picks them up (and keeps a pipe open after ours has ended).
std::mutex& spawn_mutex() {
  // A local static is initialised once, even when two threads make the first start together.
  static std::mutex m;
  return m;
}

Handle open_null(bool for_writing) {
  return Handle(::CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
}

// Gives the caller a handle it can close without losing our own standard stream. A process without
// a console may have no such stream, and NUL then takes its place.
Handle duplicate_std(DWORD which, bool for_writing) {
  HANDLE own = ::GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own && own != INVALID_HANDLE_VALUE &&
      ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return Handle(copy);
  }
  return open_null(for_writing);
}

// What the helper threads collect. They own their pipe ends and hold this
// state, so a run that gives up waiting can leave them to finish on their
// own once the child (or a grandchild holding the pipe) lets go.
struct Collected {
  std::mutex m;
  std::condition_variable cv;
  std::string out, err;
  // Helpers still at work. run_process takes the results only once this is 0.
  int running = 0;
  std::optional<DWORD> stdin_error;
  std::size_t max_output = kDefaultOutputLimit;
  const char* overflow = nullptr;  // the stream that passed max_output
  Handle process;                  // a copy, so a reader can end the child
};

// Appends one stream to the string that the member pointer selects. The loop ends when ReadFile
// fails, as it does once the last write end of the pipe is closed.
void read_until_end(std::shared_ptr<Collected> state, Handle pipe, std::string Collected::*into,
                    const char* stream) {
  char buf[65536];
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(pipe.get(), buf, sizeof buf, &got, nullptr) || got == 0) break;
    // Taken only after ReadFile returns, so a silent stream doesn't block the other helpers. Its
    // scope is the loop body: a break releases it before the lock below is taken.
    std::lock_guard lock(state->m);
    std::string& text = (*state).*into;
    // The limit holds for each stream separately, and data that would pass it isn't stored. At a
    // limit of 100 with 60 bytes held, 40 more fit and 41 end the child.
    if (text.size() + got > state->max_output) {
      state->overflow = stream;
      ::TerminateProcess(state->process.get(), 1);
      break;
    }
    text.append(buf, got);
  }
  std::lock_guard lock(state->m);
  --state->running;
  state->cv.notify_all();
}

// Works on its own copy of the data, since the thread may outlive the options it came from.
void write_all(std::shared_ptr<Collected> state, Handle pipe, std::string data) {
  size_t done = 0;
  std::optional<DWORD> error;
  while (done < data.size()) {
    DWORD wrote = 0;
    // WriteFile counts in a DWORD, so a write is capped at 1 MiB: 2.5 MiB goes out as 1, 1 and 0.5
    // MiB if each write is taken whole.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 20));
    if (!::WriteFile(pipe.get(), data.data() + done, chunk, &wrote, nullptr)) {
      error = ::GetLastError();
      break;
    }
    done += wrote;
  }
  pipe.reset();  // the child sees the end of its input
  std::lock_guard lock(state->m);
  state->stdin_error = error;
  --state->running;
  state->cv.notify_all();
}

struct ChildEnds {
  Handle in, out, err;
};

RunError start_error(std::string message) { return RunError{RunFailure::Start, std::move(message)}; }

// Starts the program with the three given handles as its standard streams
// and the extra creation flags; on success our copies of the handles are
// closed and the process and thread handles returned.
RunResult start_child(const ProcessSpec& spec, ChildEnds& child, DWORD extra_flags, PROCESS_INFORMATION& pi) {
  std::string path_value;
  // The spec's own PATH wins over the one we inherited.
  if (const std::string* p = spec.env_value("PATH")) {
    path_value = *p;
  } else {
    // The first call returns the size with the closing NUL, the second the length without it. For
    // C:\bin that is 7, then 6, and the resize trims the spare character.
    const DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring w(n, L'\0');
    if (n) w.resize(::GetEnvironmentVariableW(L"PATH", w.data(), n));
    path_value = narrow(w);
  }
  const auto exe = find_in_path(spec.program, path_value);
  if (!exe) return start_error(error_text(ERROR_FILE_NOT_FOUND));
  if (is_batch_file(*exe)) return start_error("batch files are not started: " + *exe);
  const auto line = platform::windows_command_line(spec.program, spec.args);
  if (!line) return start_error(error_text(ERROR_INVALID_PARAMETER));

  // CreateProcessW may write to its command line argument, so it gets a buffer that can be
  // changed.
  std::wstring command_line = widen(*line);
  std::wstring env_block = environment_block(spec);
  const std::wstring application = widen(*exe);

  {
    std::lock_guard lock(spawn_mutex());
    HANDLE inherited[3] = {child.in.get(), child.out.get(), child.err.get()};
    // Inheritance needs this flag with or without the handle list. The handles are closed again
    // before the lock is released, so the next start can't pass them on.
    for (HANDLE h : inherited) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    // Where the system supports it, the child inherits these three handles
    // and nothing else.
    SIZE_T attr_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    // The sizing call above fails by design and only reports how many bytes the list needs.
    std::vector<char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    bool have_list = attr_size && ::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size);
    // The list keeps a pointer to the array, so inherited must stay in scope until the process is
    // created. If this fails, the start goes on without a list.
    if (have_list && !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  sizeof inherited, nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(attrs);
      have_list = false;
    }

    STARTUPINFOEXW si{};
    // This size, the list pointer and EXTENDED_STARTUPINFO_PRESENT must agree on which structure
    // is passed.
    si.StartupInfo.cb = have_list ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child.in.get();
    si.StartupInfo.hStdOutput = child.out.get();
    si.StartupInfo.hStdError = child.err.get();
    si.lpAttributeList = have_list ? attrs : nullptr;
    const DWORD flags = spec.creation_flags | extra_flags | CREATE_UNICODE_ENVIRONMENT | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL ok = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                                     env_block.data(), nullptr, &si.StartupInfo, &pi);
    // Read right away, because the clean-up that follows can overwrite the last error.
    const DWORD err = ::GetLastError();
    if (have_list) ::DeleteProcThreadAttributeList(attrs);
    // Our copies of the child's ends must go, or the reads never end.
    child = ChildEnds{};
    if (!ok) return start_error(error_text(err));
  }
  return ProcessOutput{};
}

}  // namespace

std::optional<std::string> find_in_path(const std::string& program, const std::string& path_value) {
  if (program.empty()) return std::nullopt;
  const bool has_ext = !extension_of(program).empty();
  // A name with an extension is tried as it stands; without one, .exe goes before .com.
  const std::vector<std::string> exts = has_ext ? std::vector<std::string>{""} : std::vector<std::string>{".exe", ".com", ""};
  if (program.find_first_of("\\/:") != std::string::npos) {
    for (const auto& ext : exts) {
      if (is_file(program + ext)) return program + ext;
    }
    // Returned although no file matched, so that CreateProcessW reports the error for the name as
    // given.
    return program;
  }
  for (std::string_view entry : text::split(path_value, ';')) {
    std::string dir(entry);
    // An entry may be quoted, as in "C:\My Tools"; with the quotes left on it would match no
    // folder. Empty entries are skipped and don't stand for the current folder.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    for (const auto& ext : exts) {
      // In a PATH folder a name without an extension must match as .exe or .com: a plain file
      // called tool is passed over, though a full path to it would be accepted.
      if (!ext.empty() || has_ext) {
        if (is_file(dir + program + ext)) return dir + program + ext;
      }
    }
  }
  return std::nullopt;
}

// Runs the child to its end and returns its outcome, or the reason the run was given up. On a
// timeout, kill_on_deadline decides whether a child still running is terminated or left alone.
RunResult run_process(const ProcessSpec& spec, const RunOptions& options, bool kill_on_deadline) {
  using clock = std::chrono::steady_clock;
  const std::optional<clock::time_point> deadline =
      options.deadline ? std::optional(clock::now() + *options.deadline) : std::nullopt;
  const auto millis_left = [&]() -> DWORD {
    if (!deadline) return INFINITE;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock::now()).count();
    // INFINITE is the largest DWORD, so a far deadline is held one below it and stays finite. A
    // deadline that has passed gives 0.
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
  };

  // A pipe end handed over is ours to close, on every path.
  const auto given = [](std::intptr_t h) { return Handle(h == -1 ? nullptr : reinterpret_cast<HANDLE>(h)); };
  Handle given_in = given(options.stdin_from);
  Handle given_out = given(options.stdout_to);
  const bool capture = options.output == OutputMode::Capture;
  const bool pipe_stdin = options.stdin_mode == StdinMode::Pipe && !given_in.valid();
  const bool capture_out = capture && !given_out.valid();
  ChildEnds child;
  Handle in_w, out_r, err_r;
  // Null attributes make both ends non-inheritable, and start_child marks only the child's. A
  // child that also held the write end of its own stdin would never see the input end.
  auto make_pipe = [](Handle& read_end, Handle& write_end) {
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, nullptr, 0)) return false;
    read_end.reset(r);
    write_end.reset(w);
    return true;
  };
  if (given_in.valid()) {
    child.in = std::move(given_in);
  } else if (pipe_stdin) {
    if (!make_pipe(child.in, in_w)) return start_error(last_error_text());
  } else {
    // Neither choice lets a child wait on a prompt: its stdin reads as empty.
    child.in = open_null(false);
  }
  if (capture) {
    if (!capture_out) child.out = std::move(given_out);
    if ((capture_out && !make_pipe(out_r, child.out)) || !make_pipe(err_r, child.err)) {
      return start_error(last_error_text());
    }
  } else if (options.output == OutputMode::Null) {
    child.out = given_out.valid() ? std::move(given_out) : open_null(true);
    child.err = open_null(true);
  } else {
    child.out = duplicate_std(STD_OUTPUT_HANDLE, true);
    child.err = duplicate_std(STD_ERROR_HANDLE, true);
  }
  if (!child.in.valid() || !child.out.valid() || !child.err.valid()) return start_error(last_error_text());

  PROCESS_INFORMATION pi{};
  if (RunResult started = start_child(spec, child, 0, pi); !started) return started;
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  thread.reset();

  auto state = std::make_shared<Collected>();
  state->max_output = options.max_output;
  {
    // The helpers may outlive this function, whose own process handle closes on return, so they
    // get a separate one.
    HANDLE copy = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), process.get(), ::GetCurrentProcess(), &copy, 0, FALSE,
                          DUPLICATE_SAME_ACCESS)) {
      state->process.reset(copy);
    }
  }
  if (capture) {
    // Two readers when stdout is ours to capture, one when it was handed over. Counted before the
    // threads start, so a reader that ends at once can't take the count below zero.
    state->running += capture_out ? 2 : 1;
    if (capture_out) std::thread(read_until_end, state, std::move(out_r), &Collected::out, "stdout").detach();
    std::thread(read_until_end, state, std::move(err_r), &Collected::err, "stderr").detach();
  }
  if (pipe_stdin) {
    state->running += 1;
    std::thread(write_all, state, std::move(in_w), options.stdin_data).detach();
  }

  // TerminateProcess returns before the child is gone; the wait after it ensures that the child
  // has ended when the caller learns of the timeout.
  const auto timed_out = [&]() -> RunResult {
    if (kill_on_deadline) {
      ::TerminateProcess(process.get(), 1);
      ::WaitForSingleObject(process.get(), INFINITE);
    }
    return RunError{RunFailure::TimedOut, "timed out"};
  };

  DWORD waited = WAIT_TIMEOUT;
  while (true) {
    if (options.stop && options.stop->load()) {
      ::TerminateProcess(process.get(), 1);
      ::WaitForSingleObject(process.get(), INFINITE);
      return RunError{RunFailure::Stopped, "stopped"};
    }
    // With a stop flag the wait is cut into slices so that the flag is looked at in between. A
    // slice as long as the time left was the last one, so its timeout is the deadline's. At 0 left
    // the process is still checked once.
    const DWORD left = millis_left();
    const DWORD slice = options.stop ? std::min<DWORD>(left, static_cast<DWORD>(kStopCheck.count())) : left;
    waited = ::WaitForSingleObject(process.get(), slice);
    if (waited != WAIT_TIMEOUT || slice == left) break;
  }
  if (waited == WAIT_TIMEOUT) return timed_out();
  if (waited != WAIT_OBJECT_0) {
    // Fetched before TerminateProcess, which can change the last error.
    const std::string message = last_error_text();
    ::TerminateProcess(process.get(), 1);
    return RunError{RunFailure::Wait, message};
  }

  // The exit alone isn't enough: the pipes may still hold data, or a descendant may keep them
  // open. The helpers are therefore awaited too, within the same deadline.
  std::unique_lock lock(state->m);
  const auto all_done = [&] { return state->running == 0; };
  if (deadline) {
    // The child has exited, so there is nothing to kill; the helpers keep the shared state alive
    // and finish by themselves.
    if (!state->cv.wait_until(lock, *deadline, all_done)) return RunError{RunFailure::TimedOut, "timed out"};
  } else {
    state->cv.wait(lock, all_done);
  }

  // Tested before the exit code, which may be the 1 from the reader's TerminateProcess and not the
  // program's own.
  if (state->overflow) return RunError{RunFailure::OutputTooLarge, output_too_large_text(state->overflow, state->max_output)};

  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  ProcessOutput finished;
  finished.exited = true;
  // Codes from 0x80000000 up turn negative: 0xC0000005 becomes -1073741819.
  finished.exit_code = static_cast<int>(code);
  finished.out = std::move(state->out);
  finished.err = std::move(state->err);
  // Undelivered input makes the run a failure even with exit code 0, and the captured output is
  // dropped.
  if (state->stdin_error) return RunError{RunFailure::Stdin, error_text(*state->stdin_error)};
  return finished;
}

// Windows has no sessions to leave: the child gets a process group of its
// own, so a console's Ctrl+C never reaches it, and its handles are closed
// at once (there is nothing to reap).
Status spawn_detached(const ProcessSpec& spec, OutputMode output) {
  ChildEnds child;
  child.in = open_null(false);
  // Any mode but Inherit, Capture included, discards the output, as no reader would be there for a
  // pipe.
  if (output == OutputMode::Inherit) {
    child.out = duplicate_std(STD_OUTPUT_HANDLE, true);
    child.err = duplicate_std(STD_ERROR_HANDLE, true);
  } else {
    child.out = open_null(true);
    child.err = open_null(true);
  }
  if (!child.in.valid() || !child.out.valid() || !child.err.valid()) return fail(last_error_text());
  PROCESS_INFORMATION pi{};
  if (RunResult started = start_child(spec, child, CREATE_NEW_PROCESS_GROUP, pi); !started) {
    return fail(started.error().message);
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  // Closing our handles doesn't end the child. Success says only that it was created; its exit
  // code is not looked at.
  return {};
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

// The caller owns both ends until it passes them to run_process as stdin_from or stdout_to. They
// are created non-inheritable; start_child marks the one it gets. On failure the outputs are
// untouched.
Status make_child_pipe(std::intptr_t& read_end, std::intptr_t& write_end) {
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, nullptr, 0)) return fail(last_error_text());
  read_end = reinterpret_cast<std::intptr_t>(r);
  write_end = reinterpret_cast<std::intptr_t>(w);
  return {};
}

}  // namespace dorvex
