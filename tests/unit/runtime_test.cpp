#include "async/runtime.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "docker/ssh_port.h"
#include "support/ssh_greeter.h"

namespace dorvex {
namespace {

using namespace std::chrono_literals;

asio::ip::tcp::endpoint loopback(std::uint16_t port) {
  return {asio::ip::make_address("127.0.0.1"), port};
}

TEST(AsyncRuntime, RunsDetachedTasksConcurrently) {
  AsyncRuntime rt(4);
  std::promise<void> both_running;
  std::atomic<int> running{0};
  for (int i = 0; i < 2; ++i) {
    rt.spawn([&] {
      // Each task waits for the other: only concurrent workers get past it.
      if (++running == 2) both_running.set_value();
      while (running < 2) std::this_thread::yield();
    });
  }
  EXPECT_EQ(both_running.get_future().wait_for(10s), std::future_status::ready);
  rt.join();
}

TEST(TcpConnect, ReportsARefusedPortInTheOsWords) {
  // A port that was free a moment ago and that nobody listens on.
  const auto port = pick_ssh_port("nobody-listens-here");
  ASSERT_TRUE(port);
  const Status s = tcp_connect(loopback(port->port()), 2s);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Connection refused (os error 111)");
}

TEST(TcpConnect, ConnectsToAListener) {
  testing::Greeter server("hello\n");
  EXPECT_TRUE(tcp_connect(loopback(server.port()), 2s));
}

TEST(TcpReadGreeting, ReadsTheFirstLineWithoutItsLineEnd) {
  testing::Greeter server("SSH-2.0-OpenSSH_9.2\r\nmore\n");
  const auto line = tcp_read_greeting(loopback(server.port()), 2s);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, "SSH-2.0-OpenSSH_9.2");
}

TEST(TcpReadGreeting, APeerThatSaysNothingRunsIntoTheTimeLimit) {
  // A listener that never accepts: the connection completes in the
  // kernel's backlog, and no byte ever comes.
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, loopback(0));
  const auto line = tcp_read_greeting(silent.local_endpoint(), 200ms);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error(), "connection timed out");
}

TEST(TcpReadGreeting, APeerThatHangsUpGivesNoGreeting) {
  testing::Greeter proxy("");
  const auto line = tcp_read_greeting(loopback(proxy.port()), 2s);
  EXPECT_TRUE(!line || line->empty());
}

}  // namespace
}  // namespace dorvex
