#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "common/result.h"

namespace dorvex {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// One call as a command body sees it.
struct CommandCall {
  const std::string& command;
  const Json& args;
  const AppHandlePtr& app;
};

// Reads arguments by key; every failure is the argument error that rejects
// the call before the body runs.
class ArgReader {
 public:
  explicit ArgReader(const CommandCall& call) : call_(call) {}

  Result<std::string> text(const std::string& key) const;
  Result<std::optional<std::string>> optional_text(const std::string& key) const;
  Result<bool> boolean(const std::string& key) const;
  // The value under `key`, which must be present; the caller converts it.
  Result<const Json*> required(const std::string& key) const;

  Error arg_error(const std::string& key, const std::string& reason) const;
  Error missing(const std::string& key) const;

 private:
  const Json* find(const std::string& key) const;
  const CommandCall& call_;
};


// Inline: at once on the caller's thread. Task: on the runtime's workers.
// Thread: on a thread of its own, for long waits (the network, an elevation
// prompt, an engine coming up) that must never hold the workers.
enum class RunOn { Inline, Task, Thread };

struct CommandSpec {
  RunOn run_on;
  std::function<Result<OrderedJson>(const CommandCall&)> body;
};

}  // namespace dorvex
