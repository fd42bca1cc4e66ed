#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>

#include "async/clock.h"
#include "common/result.h"

namespace dorvex {

// The worker pool on which every command task, the sync loop and the sync
// passes run. Tasks are plain functions: they block on the engine commands
// they run, so the pool is sized well above the number of tasks the page
// keeps in flight.
class AsyncRuntime {
 public:
  explicit AsyncRuntime(std::size_t threads = default_threads(),
                        std::shared_ptr<Clock> clock = system_clock());
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  static std::size_t default_threads();

  // Runs `task` on a worker; nothing waits for it.
  void spawn(std::function<void()> task);

  // Pauses the calling task.
  void sleep_for(Clock::duration d) { clock_->sleep_for(d); }
  Clock& clock() { return *clock_; }

  // Stops taking tasks and waits for the running ones (tests and exit).
  void join();

  asio::thread_pool& pool() { return pool_; }

 private:
  asio::thread_pool pool_;
  std::shared_ptr<Clock> clock_;
};

// Opens a TCP connection and closes it again, giving up after `timeout`.
Status tcp_connect(const asio::ip::tcp::endpoint& to, std::chrono::milliseconds timeout);

// Opens a TCP connection and reads what the peer sends first, up to the
// first line feed (or `max_bytes`), all within `timeout`. The line is
// returned without its line end.
Result<std::string> tcp_read_greeting(const asio::ip::tcp::endpoint& to,
                                      std::chrono::milliseconds timeout,
                                      std::size_t max_bytes = 255);

}  // namespace dorvex
