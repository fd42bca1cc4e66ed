#pragma once

#include <memory>

#include "app_handle.h"
#include "shell/ui_queue.h"

namespace dorvex::shell {

class Bridge;

// The application handle the commands get: the program's folders, and
// events that join the answers' queue to the page.
class QtAppHandle final : public AppHandle {
 public:
  QtAppHandle(std::shared_ptr<UiQueue> queue, Bridge* bridge, std::shared_ptr<const Updater> updater)
      : queue_(std::move(queue)), bridge_(bridge), updater_(std::move(updater)) {}

  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> resource_dir() const override;
  Status emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  Result<std::shared_ptr<const Updater>> updater() const override;

 private:
  std::shared_ptr<UiQueue> queue_;
  Bridge* bridge_;  // touched only on the window's thread, through the queue
  std::shared_ptr<const Updater> updater_;
};

}  // namespace dorvex::shell
