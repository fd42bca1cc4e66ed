// The program's own window, commands and page, with stand-ins for the two
// native dialogs, for the window tests of the user's flows only. The
// stand-ins answer at once from the JSON file named by DORVEX_TEST_DIALOGS,
// read at every question:
//   {"pick": ["/a/folder"], "message": "Đồng ý"}
// "pick" is the folder picker's answer (none when absent), "message" the label
// of the button chosen in a message box (its OK label when absent). Every
// question is appended, one JSON line each, to DORVEX_TEST_DIALOG_LOG.
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "main/dispatcher.h"
#include "shell/app_setup.h"
#include "sync/loop.h"

namespace {

using namespace dorvex;

nlohmann::json read_answers() {
  const char* path = std::getenv("DORVEX_TEST_DIALOGS");
  if (!path) return nlohmann::json::object();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto answers = nlohmann::json::parse(text.str(), nullptr, false);
  return answers.is_object() ? answers : nlohmann::json::object();
}

void note(const nlohmann::json& question) {
  const char* path = std::getenv("DORVEX_TEST_DIALOG_LOG");
  if (!path) return;
  std::ofstream out(path, std::ios::app);
  out << question.dump() << '\n';
}

class StandInDialogs final : public FacilityHost {
 public:
  explicit StandInDialogs(std::unique_ptr<FacilityHost> window) : window_(std::move(window)) {}

  void show_message(const MessageRequest& request, std::function<void(std::string)> done) override {
    note({{"dialog", "message"}, {"message", request.message}, {"title", request.title}, {"kind", request.kind},
          {"ok", request.ok_label}, {"cancel", request.cancel_label ? nlohmann::json(*request.cancel_label) : nullptr}});
    const auto answers = read_answers();
    std::string label = answers.value("message", request.ok_label);
    QTimer::singleShot(0, [done, label] { done(label); });
  }

  void pick_paths(const OpenRequest& request, std::function<void(std::vector<std::string>)> done) override {
    note({{"dialog", "pick"}, {"directory", request.directory}, {"title", request.title.value_or("")}});
    std::vector<std::string> paths;
    const auto answers = read_answers();
    if (answers.contains("pick") && answers["pick"].is_array()) {
      for (const auto& p : answers["pick"]) {
        if (p.is_string()) paths.push_back(p.get<std::string>());
      }
    }
    QTimer::singleShot(0, [done, paths] { done(paths); });
  }

  Status open_address(const std::string& address) override { return window_->open_address(address); }
  WindowState window_state() const override { return window_->window_state(); }
  std::string shell_version() const override { return window_->shell_version(); }

 private:
  std::unique_ptr<FacilityHost> window_;
};

}  // namespace

int main(int argc, char** argv) {
  shell::AppSetup spec;
  spec.make_handler = [](AsyncRuntime& runtime, AppHandlePtr app) -> shell::CommandHandler {
    auto dispatcher = std::make_shared<Dispatcher>(runtime, std::move(app));
    return [dispatcher](const std::string& name, const nlohmann::json& args, Reply reply) {
      return dispatcher->invoke_handler(name, args, std::move(reply));
    };
  };
  spec.sync_pass = background_sync_pass();
  spec.wrap_facility_host = [](std::unique_ptr<FacilityHost> window) -> std::unique_ptr<FacilityHost> {
    return std::make_unique<StandInDialogs>(std::move(window));
  };
  shell::run_app(argc, argv, std::move(spec));
}
