/*
 * Runs a small TCP server on one background thread, which sends each connection a fixed text and
 * closes it. accept_next queues itself again from its own handler, so a pending accept keeps the
 * thread's run() going until the destructor closes the acceptor.
 */
#include "support/ssh_greeter.h"

#include <asio.hpp>

namespace dorvex::testing {

struct Greeter::Server {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
};

Greeter::Greeter(std::string greeting, bool every_address)
    : greeting_(std::move(greeting)), server_(std::make_unique<Server>()) {
  const asio::ip::tcp::endpoint loopback(every_address ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(), 0);
  server_->acceptor.open(loopback.protocol());
  server_->acceptor.bind(loopback);
  server_->acceptor.listen(64);
  // The bind asked for port 0, so the port is known only now.
  port_ = server_->acceptor.local_endpoint().port();
  // Queued before the thread starts, because run() returns at once when it has no work.
  accept_next();
  thread_ = std::thread([this] { server_->io.run(); });
}

void Greeter::accept_next() {
  server_->acceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !server_->acceptor.is_open()) return;
    if (!ec) {
      ++connections_;
      asio::error_code ignored;
      if (!greeting_.empty()) asio::write(socket, asio::buffer(greeting_), ignored);
      socket.close(ignored);
    }
    accept_next();
  });
}

Greeter::~Greeter() {
  // Closing on the server's own thread keeps the acceptor to one thread. It aborts the pending
  // accept, run() is left without work and the join can return.
  asio::post(server_->io, [this] {
    asio::error_code ignored;
    server_->acceptor.close(ignored);
  });
  thread_.join();
}

}  // namespace dorvex::testing
