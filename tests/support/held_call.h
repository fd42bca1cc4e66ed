#pragma once

// For the end-to-end programs only (they define DORVEX_E2E_DIR).

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "support/e2e.h"
#include "support/temp_dir.h"

namespace dorvex::testing {

// One command through the driver in which the first engine call matching
// `hold` (glob patterns for its leading arguments) waits until released
// (tests/e2e/held-engine).
class HeldCall {
 public:
  HeldCall(const std::vector<std::string>& hold, const std::string& cmd, const nlohmann::json& args) {
    std::string lines;
    for (const auto& h : hold) lines += h + "\n";
    write_file(dir_ / "hold", lines);
    const std::vector<std::string> wrapper = {std::string(DORVEX_E2E_DIR) + "/held-engine", dir_.path().string()};
    answer_ = std::async(std::launch::async, [=] { return driver_call_via(wrapper, cmd, args); });
  }
  ~HeldCall() {
    release();
    if (answer_.valid()) answer_.wait();
  }
  // The held call's arguments once it waits; none when the command answered
  // without reaching it.
  std::optional<std::vector<std::string>> held() {
    const std::filesystem::path args = dir_ / "held" / "args";
    for (int i = 0; i < 6000; ++i) {
      if (std::filesystem::exists(args)) {
        const std::string written = read_file(args);
        std::vector<std::string> out;
        for (auto line : text::lines(written)) out.emplace_back(line);
        return out;
      }
      if (answer_.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) return std::nullopt;
    }
    ADD_FAILURE() << "the command neither answered nor reached the held call";
    return std::nullopt;
  }
  // Kills the driver (SIGKILL) at the held call, then the held call itself,
  // which so never reaches the engine: the program killed at that step.
  void kill_at_held_call() {
    const std::string pids = read_file(dir_ / "held" / "pids");
    const auto fields = text::split(text::trim(pids), ' ');
    ASSERT_EQ(fields.size(), 2u) << pids;
    for (const auto& pid : fields) ::kill(std::stoi(std::string(pid)), SIGKILL);
  }
  void release() { write_file(dir_ / "go", ""); }
  DriverAnswer answer() {
    release();
    return answer_.get();
  }

 private:
  TempDir dir_{"e2e-held"};
  std::future<DriverAnswer> answer_;
};

}  // namespace dorvex::testing
