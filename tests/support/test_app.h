/*
 * Answers folder queries from its constructor's arguments and records each emitted event in two
 * lists. One mutex guards both lists, so a test may read them while other threads emit; the
 * getters return copies.
 */
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app_handle.h"

namespace dorvex::testing {

// An application handle over given folders that records the events it is
// asked to send.
class TestApp : public AppHandle {
 public:
  TestApp(std::filesystem::path data_dir, std::filesystem::path resource_dir = {})
      : data_dir_(std::move(data_dir)), resource_dir_(std::move(resource_dir)) {}

  Result<std::filesystem::path> app_data_dir() const override { return data_dir_; }
  Result<std::filesystem::path> resource_dir() const override {
    // An empty path, the default, stands for "no resource folder" and gives an error.
    if (resource_dir_.empty()) return fail("no resource folder");
    return resource_dir_;
  }
  Status emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    // The conversion to plain json sorts the keys: {"b":1,"a":2} is kept here as {"a":2,"b":1}.
    // The text stored next keeps "b" first.
    events_.emplace_back(event, payload);
    ordered_.emplace_back(event, payload.dump());
    return {};
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The payloads as sent, with their key order.
  std::vector<std::pair<std::string, std::string>> event_texts() const {
    std::lock_guard lock(mutex_);
    return ordered_;
  }

 private:
  std::filesystem::path data_dir_, resource_dir_;
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::vector<std::pair<std::string, std::string>> ordered_;
};

}  // namespace dorvex::testing
