#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "docker/ssh_port.h"
#include "support/port_listener.h"

namespace dorvex {
namespace {

TEST(SshPortOrder, StartsAtTheNameHashAndWraps) {
  EXPECT_EQ(ssh_port_start_offset("abc"), 3931u);
  EXPECT_EQ(ssh_port_start_offset(""), 6037u);
  const std::uint32_t abc = ssh_port_start_offset("abc");
  EXPECT_EQ(ssh_port_candidate(abc, 0), 23931);
  EXPECT_EQ(ssh_port_candidate(abc, 1), 23932);
  EXPECT_EQ(ssh_port_candidate(abc, 9999 - 3931), 29999);
  EXPECT_EQ(ssh_port_candidate(abc, 9999 - 3931 + 1), 20000);
  EXPECT_EQ(ssh_port_candidate(abc, 9999), 23930);  // the last try is just before the first
  EXPECT_EQ(ssh_port_candidate(ssh_port_start_offset(""), 0), 26037);
}

using testing::Listener;

bool can_listen(std::uint16_t port) { return Listener(port).ok(); }

// A name whose first two ports are free just now and start inside
// [lo, hi) of the range. CTest runs these tests side by side, so each gets
// its own part of the range and none holds a port another one expects.
std::optional<std::string> name_with_two_free_ports(std::uint32_t lo, std::uint32_t hi) {
  for (int i = 0; i < 100000; ++i) {
    std::string name = "sandbox-" + std::to_string(i);
    const std::uint32_t start = ssh_port_start_offset(name);
    if (start < lo || start + 1 >= hi) continue;
    if (can_listen(ssh_port_candidate(start, 0)) && can_listen(ssh_port_candidate(start, 1))) return name;
  }
  return std::nullopt;
}

TEST(PickSshPort, FreeFirstPortIsChosenAndLeftFree) {
  const std::optional<std::string> name = name_with_two_free_ports(0, 3000);
  if (!name) GTEST_SKIP() << "no two free ports found";
  const std::uint16_t first = ssh_port_candidate(ssh_port_start_offset(*name), 0);
  for (int i = 0; i < 2; ++i) {
    Result<HeldPort> port = pick_ssh_port(*name);
    ASSERT_TRUE(port.ok()) << port.error();
    EXPECT_EQ(port->port(), first);
  }
  EXPECT_TRUE(can_listen(first));  // nothing keeps the port after the choice
}

TEST(PickSshPort, PortHeldByAnotherListenerIsPassedOver) {
  const std::optional<std::string> name = name_with_two_free_ports(3000, 6000);
  if (!name) GTEST_SKIP() << "no two free ports found";
  const std::uint32_t start = ssh_port_start_offset(*name);
  Listener held(ssh_port_candidate(start, 0));
  ASSERT_TRUE(held.ok());
  Result<HeldPort> port = pick_ssh_port(*name);
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_EQ(port->port(), ssh_port_candidate(start, 1));
}

// A connection closed first by a server that set address reuse (as most
// do) leaves its port in TIME_WAIT. A bind with address reuse would take
// that port; ours passes it over.
TEST(PickSshPort, PortInTimeWaitIsPassedOver) {
  const std::optional<std::string> name = name_with_two_free_ports(6000, 9000);
  if (!name) GTEST_SKIP() << "no two free ports found";
  const std::uint32_t start = ssh_port_start_offset(*name);
  const std::uint16_t first = ssh_port_candidate(start, 0);
  {
    Listener server(first, /*reuse_address=*/true);
    ASSERT_TRUE(server.ok());
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(first);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const int accepted = ::accept(server.fd(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ::close(accepted);
    char byte;
    EXPECT_EQ(::read(client, &byte, 1), 0);  // the close has reached the client
    ::close(client);
  }
  Result<HeldPort> port = pick_ssh_port(*name);
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_EQ(port->port(), ssh_port_candidate(start, 1));
}

}  // namespace
}  // namespace dorvex

namespace dorvex {
namespace {

// A chosen port stays the caller's until its create or start has ended:
// a second choice meanwhile, for the same name, gets another port.
TEST(PickSshPort, AHeldPortIsNotChosenAgainUntilReleased) {
  const std::optional<std::string> name = name_with_two_free_ports(9000, 9999);
  if (!name) GTEST_SKIP() << "no two free ports found";
  const std::uint32_t start = ssh_port_start_offset(*name);
  Result<HeldPort> first = pick_ssh_port(*name);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->port(), ssh_port_candidate(start, 0));
  EXPECT_TRUE(can_listen(first->port()));  // held in the process only, never bound
  {
    Result<HeldPort> second = pick_ssh_port(*name);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second->port(), ssh_port_candidate(start, 1));
  }
  HeldPort moved = std::move(*first);
  moved.release();
  Result<HeldPort> again = pick_ssh_port(*name);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->port(), ssh_port_candidate(start, 0));
}

}  // namespace
}  // namespace dorvex
