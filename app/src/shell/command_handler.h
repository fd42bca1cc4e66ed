#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "async/runtime.h"
#include "main/reply.h"

namespace dorvex::shell {

// The native command handler: takes over the call and returns true, or
// returns false (without answering) for a name it does not know.
using CommandHandler = std::function<bool(const std::string& name, const nlohmann::json& args, Reply reply)>;

// Made once the runtime and the application handle exist.
using CommandHandlerFactory = std::function<CommandHandler(AsyncRuntime&, AppHandlePtr)>;

}  // namespace dorvex::shell
