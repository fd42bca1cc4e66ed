#include "support/ssh_greeter.h"

#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback_listener.h"

namespace dorvex::testing {

Greeter::Greeter(std::string greeting) : greeting_(std::move(greeting)) {
  fd_ = listen_on_loopback(port_);
  thread_ = std::thread([this] {
    while (!stop_) {
      const int c = accept_within(fd_, 50);
      if (c < 0) continue;
      ++connections_;
      if (!greeting_.empty()) (void)::send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  });
}

Greeter::~Greeter() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

}  // namespace dorvex::testing
