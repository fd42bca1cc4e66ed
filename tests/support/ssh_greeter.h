#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace dorvex::testing {

// A loopback TCP server that greets each connection with `greeting` (or,
// when empty, closes it at once, as an engine's port proxy does before the
// server behind it listens).
class Greeter {
 public:
  explicit Greeter(std::string greeting);
  ~Greeter();
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  std::string greeting_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};


}  // namespace dorvex::testing
