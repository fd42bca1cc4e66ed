#include "docker/recent_answers.h"

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "docker/engine_query.h"
#include "docker/probe.h"
#include "docker/sandbox_lock.h"

namespace dorvex {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Kept {
  RunResult result;
  SteadyClock::time_point finished;
  std::uint64_t epoch;
};

struct QueryInFlight {
  std::uint64_t id;
  std::shared_future<RunResult> answer;
};

struct Answers {
  std::mutex mutex;
  std::uint64_t next_id = 0;
  std::map<std::vector<std::string>, QueryInFlight> running;
  std::map<std::vector<std::string>, Kept> kept;
};

Answers& answers() {
  static Answers a;
  return a;
}

std::atomic<std::chrono::milliseconds::rep> window_ms{kRecentAnswerWindow.count()};

// Under the answers' lock: the kept answer that still stands for `args`,
// else the query in flight to join (`joined`); neither leaves both empty.
std::optional<RunResult> standing_answer(Answers& a, const std::vector<std::string>& args, std::uint64_t epoch,
                                         std::shared_future<RunResult>& joined) {
  if (auto it = a.kept.find(args); it != a.kept.end()) {
    const bool recent = SteadyClock::now() - it->second.finished < recent_answer_window();
    if (recent && it->second.epoch == epoch) return it->second.result;
  }
  if (auto it = a.running.find(args); it != a.running.end()) joined = it->second.answer;
  return std::nullopt;
}

}  // namespace

std::chrono::milliseconds recent_answer_window() { return std::chrono::milliseconds(window_ms.load()); }

void set_recent_answer_window(std::chrono::milliseconds window) { window_ms.store(window.count()); }

void forget_recent_answers() {
  Answers& a = answers();
  {
    std::lock_guard lock(a.mutex);
    a.kept.clear();
  }
  forget_probe_answers();
}

std::optional<RunResult> recent_engine_answer(const std::vector<std::string>& args) {
  Answers& a = answers();
  std::shared_future<RunResult> joined;
  {
    std::lock_guard lock(a.mutex);
    if (auto kept = standing_answer(a, args, command_lock_epoch(), joined)) return kept;
  }
  if (joined.valid()) return joined.get();
  return std::nullopt;
}

RunResult shared_engine_query(const std::vector<std::string>& args, bool fresh) {
  Answers& a = answers();
  std::promise<RunResult> mine;
  std::shared_future<RunResult> joined;
  std::uint64_t id = 0;
  const std::uint64_t epoch = command_lock_epoch();
  {
    std::lock_guard lock(a.mutex);
    if (!fresh) {
      if (auto kept = standing_answer(a, args, epoch, joined)) return std::move(*kept);
    }
    if (!joined.valid()) {
      id = ++a.next_id;
      a.running.insert_or_assign(args, QueryInFlight{id, mine.get_future().share()});
    }
  }
  if (joined.valid()) return joined.get();
  // Only this call's own query is registered for others to join; a fresh
  // one replaces a query in flight, which still answers its own callers.
  auto done = [&] {
    if (auto it = a.running.find(args); it != a.running.end() && it->second.id == id) a.running.erase(it);
  };
  std::optional<RunResult> result;
  try {
    result.emplace(run_engine_query(args));
  } catch (...) {
    std::lock_guard lock(a.mutex);
    done();
    mine.set_exception(std::current_exception());
    throw;
  }
  {
    std::lock_guard lock(a.mutex);
    done();
    // A query that could not collect its output is not kept.
    if (*result) a.kept.insert_or_assign(args, Kept{*result, SteadyClock::now(), epoch});
  }
  mine.set_value(*result);
  return *result;
}

}  // namespace dorvex
