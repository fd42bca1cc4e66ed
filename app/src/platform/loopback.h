#pragma once

#include <cstdint>
#include <utility>

#include "common/result.h"

namespace dorvex::platform {

// A TCP listener on 127.0.0.1, held while the object lives. It is opened
// without address reuse (which would let a port in use look free; on
// Windows it is bound for exclusive use), so holding one means nobody else
// listens on the port.
class LoopbackListener {
 public:
  // Port 0 lets the system pick one.
  static Result<LoopbackListener> open(std::uint16_t port);

  LoopbackListener(LoopbackListener&& o) noexcept : socket_(std::exchange(o.socket_, kNone)), port_(o.port_) {}
  LoopbackListener& operator=(LoopbackListener&& o) noexcept {
    if (this != &o) {
      close();
      socket_ = std::exchange(o.socket_, kNone);
      port_ = o.port_;
    }
    return *this;
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener() { close(); }

  std::uint16_t port() const { return port_; }
  void close();

 private:
  static constexpr std::intptr_t kNone = -1;
  LoopbackListener(std::intptr_t socket, std::uint16_t port) : socket_(socket), port_(port) {}

  std::intptr_t socket_ = kNone;  // the platform's socket handle
  std::uint16_t port_ = 0;
};

}  // namespace dorvex::platform
