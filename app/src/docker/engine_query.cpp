/*
 * Runs the chosen engine's CLI under a time limit and keeps one shared record of whether the
 * engine last answered. Queries and lookups are built alike by engine_query_command but recorded
 * differently: run_engine_query notes success and failure, run_engine_lookup success alone. A
 * mutex guards the record and the limits are atomics, since threads share both.
 */
#include "docker/engine_query.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "common/text.h"
#include "docker/cli.h"

namespace dorvex {
namespace {

// Held as a plain millisecond count, which an atomic can store: 60 seconds become 60000.
std::atomic<std::chrono::milliseconds::rep> limit_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kEngineQueryLimit).count()};

std::atomic<std::chrono::milliseconds::rep> short_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kEngineCommandLimit).count()};
std::atomic<std::chrono::milliseconds::rep> long_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kLongEngineCommandLimit).count()};

struct LastAnswer {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> at;  // none: the last command failed
};

// Built on first use, so the record exists however early a command runs.
LastAnswer& last_answer() {
  static LastAnswer a;
  return a;
}

void note_outcome(bool answered) {
  LastAnswer& a = last_answer();
  std::lock_guard lock(a.mutex);
  if (answered) {
    a.at = std::chrono::steady_clock::now();
  } else {
    a.at.reset();
  }
}

}  // namespace

RunResult run_noted_engine_command(const EngineCommand& cmd, const RunOptions& options) {
  RunResult r = run_engine_command(cmd, options);
  // A CLI that could not be run and one that exited non-zero both clear the record.
  note_outcome(r && r.output().success());
  return r;
}

void note_engine_answered() { note_outcome(true); }

bool engine_answered_last() {
  LastAnswer& a = last_answer();
  std::lock_guard lock(a.mutex);
  return a.at.has_value();
}

void forget_engine_answers() {
  LastAnswer& a = last_answer();
  std::lock_guard lock(a.mutex);
  a.at.reset();
}

std::chrono::milliseconds engine_command_limit(EngineWork work) {
  return std::chrono::milliseconds(work == EngineWork::Long ? long_ms.load() : short_ms.load());
}

void set_engine_command_limits(std::chrono::milliseconds short_work, std::chrono::milliseconds long_work) {
  short_ms.store(short_work.count());
  long_ms.store(long_work.count());
}

std::chrono::milliseconds engine_query_limit() { return std::chrono::milliseconds(limit_ms.load()); }

void set_engine_query_limit(std::chrono::milliseconds limit) { limit_ms.store(limit.count()); }

namespace {

// Overwrites any deadline the caller put in `options` and leaves its other settings alone.
EngineCommand engine_query_command(const std::vector<std::string>& args, RunOptions& options) {
  EngineCommand cmd = runtime_command();
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.kill_on_abandon = true;
  options.deadline = engine_query_limit();
  return cmd;
}

}  // namespace

RunResult run_engine_query(const std::vector<std::string>& args, RunOptions options) {
  const EngineCommand cmd = engine_query_command(args, options);
  return run_noted_engine_command(cmd, options);
}

RunResult run_engine_lookup(const std::vector<std::string>& args) {
  RunOptions options;
  const EngineCommand cmd = engine_query_command(args, options);
  RunResult r = run_engine_command(cmd, options);
  if (r && r.output().success()) note_outcome(true);
  return r;
}

Result<std::set<std::string>> query_names(const std::vector<std::string>& args, std::string_view unreadable) {
  const RunResult r = run_engine_query(args);
  // A command that could not be run keeps its own message; `unreadable` stands only for a non-zero
  // exit.
  if (!r) return fail(r.error().message);
  if (!r.output().success()) return fail(std::string(unreadable));
  std::set<std::string> out;
  // The decoded text needs a name of its own: the lines below are views into it.
  const std::string listing = text::decode_utf8_lossy(r.output().out);
  for (std::string_view line : text::lines(listing)) {
    line = text::trim(line);
    if (!line.empty()) out.emplace(line);
  }
  return out;
}

}  // namespace dorvex
