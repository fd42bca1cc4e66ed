#include "docker/engine_query.h"

#include <atomic>

#include "docker/cli.h"

namespace dorvex {
namespace {

std::atomic<std::chrono::milliseconds::rep> limit_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kEngineQueryLimit).count()};

std::atomic<std::chrono::milliseconds::rep> short_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kEngineCommandLimit).count()};
std::atomic<std::chrono::milliseconds::rep> long_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kLongEngineCommandLimit).count()};

}  // namespace

std::chrono::milliseconds engine_command_limit(EngineWork work) {
  return std::chrono::milliseconds(work == EngineWork::Long ? long_ms.load() : short_ms.load());
}

void set_engine_command_limits(std::chrono::milliseconds short_work, std::chrono::milliseconds long_work) {
  short_ms.store(short_work.count());
  long_ms.store(long_work.count());
}

std::chrono::milliseconds engine_query_limit() { return std::chrono::milliseconds(limit_ms.load()); }

void set_engine_query_limit(std::chrono::milliseconds limit) { limit_ms.store(limit.count()); }

RunResult run_engine_query(const std::vector<std::string>& args, RunOptions options) {
  EngineCommand cmd = runtime_command();
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.kill_on_abandon = true;
  options.deadline = engine_query_limit();
  return run_engine_command(cmd, options);
}

}  // namespace dorvex
