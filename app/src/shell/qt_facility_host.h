#pragma once

#include "main/facility_host.h"

namespace dorvex::shell {

class MainWindow;

// The facilities' Qt side: message boxes and file pickers over the
// window, and the desktop's default handler for addresses.
class QtFacilityHost final : public FacilityHost {
 public:
  explicit QtFacilityHost(MainWindow* window) : window_(window) {}

  void show_message(const MessageRequest& request, std::function<void(std::string)> done) override;
  void pick_paths(const OpenRequest& request, std::function<void(std::vector<std::string>)> done) override;
  Status open_address(const std::string& address) override;
  WindowState window_state() const override;
  std::string shell_version() const override;

 private:
  MainWindow* window_;
};

}  // namespace dorvex::shell
