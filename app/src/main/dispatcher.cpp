#include "main/dispatcher.h"

#include "main/commands.h"

#include "async/after_answer.h"

#include <thread>

namespace dorvex {

Dispatcher::Dispatcher(AsyncRuntime& runtime, AppHandlePtr app)
    : runtime_(runtime), app_(std::move(app)), table_(command_table()) {}

bool Dispatcher::invoke_handler(const std::string& name, const nlohmann::json& args, Reply reply) {
  const auto it = table_.find(name);
  if (it == table_.end()) return false;

  const CommandSpec& spec = it->second;
  auto run = [name, args = args.is_null() ? Json::object() : args, app = app_, body = spec.body,
              reply] {
    const CommandCall call{name, args, app};
    // What the body leaves for after its answer runs once the page has it.
    AfterAnswer later;
    Result<OrderedJson> result = [&]() -> Result<OrderedJson> {
      try {
        return body(call);
      } catch (const std::exception& e) {
        // A body must not take the process down; the page gets the text.
        return fail(e.what());
      }
    }();
    try {
      if (result) {
        reply.resolve(*result);
      } else {
        reply.reject(result.error());
      }
    } catch (const std::exception& e) {
      // The answer itself failed (out of memory): the page still gets one.
      reply.reject(e.what());
    }
    later.run();
  };

  if (spec.run_on == RunOn::Inline) {
    run();
  } else if (spec.run_on == RunOn::Thread) {
    try {
      std::thread(run).detach();
    } catch (const std::exception& e) {
      reply.reject(std::string("the command's thread could not be started: ") + e.what());
    }
  } else {
    runtime_.spawn(std::move(run));
  }
  return true;
}

}  // namespace dorvex
