// The window with the test page and two extra commands, for the window
// tests only:
//   test_emit_then_answer {count}: a task that emits "test-event" `count`
//     times ({"n": i}) and then answers "answered";
//   test_block: a task that never answers in the test's lifetime.
// With --broken-context the embedded configuration carries a version that
// is not a semantic version.
#include <chrono>
#include <cstring>
#include <thread>

#include "main/dispatcher.h"
#include "shell/app_setup.h"

int main(int argc, char** argv) {
  using namespace dorvex;
  shell::AppSetup spec;
  if (argc > 1 && std::strcmp(argv[1], "--broken-context") == 0) spec.config.version = "0.1";
  spec.make_handler = [](AsyncRuntime& runtime, AppHandlePtr app) -> shell::CommandHandler {
    auto dispatcher = std::make_shared<Dispatcher>(runtime, app);
    return [dispatcher, &runtime, app](const std::string& name, const nlohmann::json& args, Reply reply) {
      if (name == "test_emit_then_answer") {
        const int count = args.value("count", 1);
        runtime.spawn([app, count, reply] {
          for (int i = 0; i < count; ++i) (void)app->emit("test-event", {{"n", i}});
          reply.resolve("answered");
        });
        return true;
      }
      if (name == "test_block") {
        runtime.spawn([reply] {
          std::this_thread::sleep_for(std::chrono::minutes(30));
          reply.resolve(nullptr);
        });
        return true;
      }
      return dispatcher->invoke_handler(name, args, std::move(reply));
    };
  };
  shell::run_app(argc, argv, std::move(spec));
}
