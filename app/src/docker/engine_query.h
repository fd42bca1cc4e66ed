#pragma once

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

#include "platform/process.h"

namespace dorvex {

// The engine commands that background work and the page's repeated polls
// run (the listing, inspect, the sizes, the MCP settings' exec) are limited
// in time, so a hung engine holds a worker for this long at most: the
// child is killed and reaped when it passes.
inline constexpr std::chrono::seconds kEngineQueryLimit{60};

// The limit in force. Only tests change it.
std::chrono::milliseconds engine_query_limit();
void set_engine_query_limit(std::chrono::milliseconds limit);

// Every other engine command (start, create, rm, ...) is limited too, and
// the long work (a commit of a sandbox's file system, an image build) more
// generously: past it the child is killed and reaped and the caller gets
// "timed out".
inline constexpr std::chrono::minutes kEngineCommandLimit{5};
inline constexpr std::chrono::minutes kLongEngineCommandLimit{60};
enum class EngineWork { Short, Long };
std::chrono::milliseconds engine_command_limit(EngineWork work);
// Only tests change them.
void set_engine_command_limits(std::chrono::milliseconds short_work, std::chrono::milliseconds long_work);

// The chosen engine's CLI with the arguments, under that limit.
RunResult run_engine_query(const std::vector<std::string>& args, RunOptions options = {});

// An engine query that names containers (an inspect of free names, say),
// whose failure may only mean that one of them is missing: its success is
// noted as the engine's answer, its failure is not noted at all.
RunResult run_engine_lookup(const std::vector<std::string>& args);

// The names a listing query prints one a line (`volume ls`, `network ls`
// with a name format); `unreadable` is the failure when the engine refuses.
Result<std::set<std::string>> query_names(const std::vector<std::string>& args, std::string_view unreadable);

// A command of the chosen engine that exited 0 is itself proof that the
// engine answers: while the last one did and none failed since, the
// listing, the sizes, the name suggestion and the commands ask no probe
// first (docker/probe.h). The chosen engine's commands run through this,
// which keeps that outcome.
RunResult run_noted_engine_command(const EngineCommand& cmd, const RunOptions& options);
// Whether the chosen engine's last command exited 0, none failing since.
bool engine_answered_last();
void note_engine_answered();
// Only tests (through forget_recent_answers) use it.
void forget_engine_answers();

}  // namespace dorvex
