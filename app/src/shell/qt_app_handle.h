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
  QtAppHandle(std::shared_ptr<UiQueue> queue, Bridge* bridge) : queue_(std::move(queue)), bridge_(bridge) {}

  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> resource_dir() const override;
  Status emit(const std::string& event, const nlohmann::ordered_json& payload) override;

 private:
  std::shared_ptr<UiQueue> queue_;
  Bridge* bridge_;  // touched only on the window's thread, through the queue
};

}  // namespace dorvex::shell
