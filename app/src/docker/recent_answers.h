#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace dorvex {

// The page asks for the list, the sizes and a name suggestion in one burst
// right after its sync pass, and each of them used to run the same engine
// listing again a moment after the pass had. An answer is therefore shared
// for a moment: a query that is running is joined, and one that finished
// within this window is reused, unless a command took or released a
// sandbox lock since it started (whatever a command changes, the next
// query sees). On a busy machine the burst takes several seconds; the page
// asks again every 30.
inline constexpr std::chrono::milliseconds kRecentAnswerWindow{10000};

// The outcome of the engine query with these arguments (run_engine_query),
// shared as above. `fresh` runs it now in any case and keeps its answer for
// the callers that follow.
RunResult shared_engine_query(const std::vector<std::string>& args, bool fresh = false);

// The answer shared_engine_query would give now without running anything:
// one kept or in flight (joined); none otherwise.
std::optional<RunResult> recent_engine_answer(const std::vector<std::string>& args);

// The window in force; a zero window shares nothing but queries in flight.
std::chrono::milliseconds recent_answer_window();
// Only tests use these.
void set_recent_answer_window(std::chrono::milliseconds window);
// Forgets every kept answer, the probe's included.
void forget_recent_answers();

}  // namespace dorvex
