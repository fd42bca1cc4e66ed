#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace dorvex::testing {

// A loopback TCP server that greets each connection with `greeting` (or,
// when empty, closes it at once, as an engine's port proxy does before the
// server behind it listens); on every address of the host when asked.
class Greeter {
 public:
  explicit Greeter(std::string greeting, bool every_address = false);
  ~Greeter();
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  struct Server;
  void accept_next();

  std::string greeting_;
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace dorvex::testing
