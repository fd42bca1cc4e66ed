#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace dorvex {

// What the window gives the commands: the program's folders and a way to
// send events to the page. The Qt window supplies the real one; the test
// driver supplies one that reads the folders from the environment.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The program's data folder (state.json lives there).
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  // The folder holding the image-build files Dockerfile and entrypoint.sh.
  virtual Result<std::filesystem::path> resource_dir() const = 0;
  // Sends one event to the page, its payload's keys in the order given. An
  // event emitted before a command answers reaches the page before that
  // answer.
  virtual Status emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace dorvex
