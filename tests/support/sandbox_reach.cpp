/*
 * Finds out from inside a running container which network targets it can reach, and turns the
 * result into gtest expectations. expect_held_in drives the rest: it reads the raw socket rights,
 * looks up the neighbour's address, builds one target list and has a single exec try all of it.
 * Targets go in and come back as the same "host:port" text, so results are compared as plain
 * strings.
 */
#include "support/sandbox_reach.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "support/e2e.h"

namespace dorvex::testing {
namespace {

// Tries each target in turn; prints "reached HOST:PORT" for each that answers.
constexpr const char* kReachScript =
    "gw=$(awk '$2 == \"00000000\" { print $3; exit }' /proc/net/route); "
    "gw=$(printf '%d.%d.%d.%d' 0x${gw:6:2} 0x${gw:4:2} 0x${gw:2:2} 0x${gw:0:2}); "
    "for t in \"$@\"; do h=${t%:*}; p=${t##*:}; [ \"$h\" = gateway ] && h=$gw; "
    "timeout 3 bash -c 'exec 3<>/dev/tcp/$0/$1' \"$h\" \"$p\" 2>/dev/null && echo \"reached $t\"; done; true";

}  // namespace

std::string container_address(const std::string& container) {
  const ProcessOutput out = engine({"container", "inspect", container});
  if (!out.success()) return {};
  // Exceptions are off for this parse: bad JSON gives a discarded value, which the is_array() test
  // below turns into "no address".
  const auto doc = nlohmann::json::parse(out.out, nullptr, false);
  if (!doc.is_array() || doc.empty()) return {};
  // Kept in a named value because items() only refers to it; a temporary would be gone during the
  // loop.
  const nlohmann::json networks = doc[0]["NetworkSettings"].value("Networks", nlohmann::json::object());
  for (const auto& [name, n] : networks.items()) {
    const std::string ip = n.value("IPAddress", "");
    if (!ip.empty()) return ip;
  }
  return {};
}

std::vector<std::string> host_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<std::string> reached_from(const std::string& container, const std::vector<std::string>& targets) {
  // bash -c takes the first word after the script as $0, so "reach" fills that place and "$@"
  // holds just the targets.
  std::vector<std::string> args = {"exec", "-u", "0", container, "bash", "-c", kReachScript, "reach"};
  args.insert(args.end(), targets.begin(), targets.end());
  const ProcessOutput out = engine(args);
  std::vector<std::string> reached;
  for (auto line : text::lines(out.out)) {
    line = text::trim(line);
    // The prefix is 8 characters long: "reached gateway:8080" gives "gateway:8080", the target as
    // it was passed in and not the address that the script put in its place.
    if (line.rfind("reached ", 0) == 0) reached.emplace_back(line.substr(8));
  }
  return reached;
}

std::vector<std::string> host_targets(std::uint16_t port) {
  const std::string p = ":" + std::to_string(port);
  std::vector<std::string> out = {"gateway" + p, "host.containers.internal" + p, "host.docker.internal" + p,
                                  "10.0.2.2" + p};
  for (const auto& a : host_addresses()) out.push_back(a + p);
  return out;
}

RawAccess raw_access(const std::string& container) {
  // AF_PACKET (17), SOCK_RAW (3); CAP_NET_RAW is bit 13 of CapEff.
  const ProcessOutput out = engine({"exec", "-u", "0", container, "bash", "-c",
                                    "perl -e 'socket(S, 17, 3, 0) or exit 3' && echo packet; "
                                    "cap=$(awk '/^CapEff:/ { print $2 }' /proc/self/status); "
                                    "[ $(( 0x$cap >> 13 & 1 )) = 1 ] && echo net_raw; true"});
  // The script echoes each word only when its check succeeded. For the capability it shifts the
  // hex mask right by 13, so a mask of 0x2000 gives 1 and prints net_raw.
  return {text::contains(out.out, "packet"), text::contains(out.out, "net_raw")};
}

void expect_held_in(const std::string& from, const std::string& neighbour, std::uint16_t loopback_port,
                    std::uint16_t outward_port) {
  SCOPED_TRACE("from " + from);
  const RawAccess raw = raw_access(from);
  EXPECT_FALSE(raw.packet_socket);
  EXPECT_FALSE(raw.net_raw);
  const std::string address = container_address(neighbour);
  // ASSERT leaves the function here; with an empty address the target would be a bare ":22".
  ASSERT_FALSE(address.empty()) << neighbour << " has no address";
  const auto loopback = host_targets(loopback_port);
  const auto outward = host_targets(outward_port);
  std::vector<std::string> targets = {address + ":22"};
  targets.insert(targets.end(), loopback.begin(), loopback.end());
  targets.insert(targets.end(), outward.begin(), outward.end());
  const auto reached = reached_from(from, targets);
  EXPECT_THAT(reached, ::testing::Not(::testing::Contains(address + ":22"))) << neighbour << "'s SSH server answers";
  for (const auto& t : loopback) EXPECT_THAT(reached, ::testing::Not(::testing::Contains(t)));
  // The counterpart to the refusals above: a container with no working network would pass those
  // too. One answering outward target is enough.
  EXPECT_THAT(reached, ::testing::Contains(::testing::AnyOfArray(outward))) << "nothing outside its network answers";
}

}  // namespace dorvex::testing
