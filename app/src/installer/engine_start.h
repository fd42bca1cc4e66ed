#pragma once

#include <chrono>
#include <string>

#include "async/clock.h"
#include "common/result.h"
#include "installer/engine_facts.h"

namespace dorvex {

inline constexpr const char* kNoEngineMessage =
    "Chưa thấy Docker hoặc Podman trên máy này. Vui lòng cài một trong hai trước.";
inline constexpr const char* kEngineNotUpMessage = "Engine chưa khởi động xong sau 60 giây. Vui lòng kiểm tra lại.";
inline constexpr const char* kNoDockerDesktopMessage =
    "Docker chưa chạy và máy này không có Docker Desktop để mở. Hãy khởi động dịch vụ Docker (sudo systemctl start "
    "docker) rồi thử lại.";
inline constexpr int kEngineStartPolls = 60;
inline constexpr auto kEngineStartPause = std::chrono::seconds(1);

struct EngineStartOptions {
  // Native Podman needs no machine: one is started only where one is defined.
  bool podman_runs_natively = true;
  // Opened, when it exists, to start Docker.
  std::string docker_desktop;
  // Docker Engine may run as a service of its own (Linux): without Docker
  // Desktop to open, the start says so at once.
  bool docker_runs_as_service = false;
  // `podman machine start` is killed after this and the polls go on.
  std::chrono::milliseconds machine_start_limit = std::chrono::seconds(180);
  // Bound of the `podman machine list` that looks for a defined machine.
  std::chrono::milliseconds machine_list_limit = std::chrono::seconds(10);
};

// This platform's options.
EngineStartOptions engine_start_options();

// Starts the chosen engine and waits for it, polling its label up to 60
// times, one pause of the clock after each poll that finds none. Answers
// the label. Fails at once when no engine is installed, when Docker's
// socket refuses this user, or when Docker does not answer and there is no
// Docker Desktop to open (or it cannot be started).
Result<std::string> start_engine(const EngineFacts& facts, Clock& clock, const EngineStartOptions& options);
Result<std::string> start_engine();

}  // namespace dorvex
