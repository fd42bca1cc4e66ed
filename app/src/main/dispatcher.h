#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "async/runtime.h"
#include "main/command.h"
#include "main/reply.h"

namespace dorvex {

// The single entry of every native command: matches the name exactly,
// reads the arguments and answers the call, at once (inline commands) or
// from a task on the runtime.
class Dispatcher {
 public:
  Dispatcher(AsyncRuntime& runtime, AppHandlePtr app);

  // Returns false, without using `reply`, when `name` is no command.
  // `args` is the call's argument object (null counts as empty).
  bool invoke_handler(const std::string& name, const nlohmann::json& args, Reply reply);

  bool has_command(const std::string& name) const { return table_.count(name) != 0; }

 private:
  AsyncRuntime& runtime_;
  AppHandlePtr app_;
  std::map<std::string, CommandSpec, std::less<>> table_;
};

}  // namespace dorvex
