// Sandboxes reached through their aliases over time, as the user's own
// OpenSSH client reaches them (host keys checked, known hosts kept in one
// HOME throughout): made again under a name used before, onto a port that
// another sandbox once had, healed onto another port; and an alias that
// never logs in to another sandbox, whichever ports the creations and the
// heal choose; and the user's own habits (a Host * that runs a remote
// command, forces a terminal, forwards the agent, sends a locale the sandbox
// lacks) leave every way in working, after an update too.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "support/temp_dir.h"
#include "docker/container.h"
#include "docker/ssh_port.h"
#include "platform/process.h"
#include "support/e2e.h"
#include "support/ssh_resolve.h"

namespace dorvex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::driver_call;
using testing::engine;

class SshAlias : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& name : made_) {
      testing::remove_container(name, true);
      testing::remove_heal_images(name);
    }
  }

  std::string home() const { return std::getenv("HOME"); }
  std::string config() const { return home() + "/.ssh/config"; }

  void install(const std::string& name) {
    made_.push_back(name);
    const auto created = driver_call("install_vm", {{"opts", {{"vm_name", name}, {"key_name", "dorvex_halvik"}}}});
    ASSERT_TRUE(created.ok) << name << ": " << created.error;
  }
  void remove(const std::string& name) {
    const auto removed = driver_call("remove_vm", {{"name", name}});
    ASSERT_TRUE(removed.ok) << name << ": " << removed.error;
  }
  void act(const std::string& name, const std::string& action) {
    const auto done = driver_call("vm_action", {{"name", name}, {"action", action}});
    ASSERT_TRUE(done.ok) << name << " " << action << ": " << done.error << done.diagnostics;
  }

  // The host port the container's configuration binds, running or not.
  std::uint16_t port_of(const std::string& name) {
    const auto out = engine({"inspect", "--type=container", name});
    const auto doc = nlohmann::json::parse(out.out, nullptr, false);
    std::uint16_t port = 0;
    if (doc.is_array() && !doc.empty()) {
      const auto bindings = doc[0]["HostConfig"]["PortBindings"]["22/tcp"];
      if (bindings.is_array() && !bindings.empty()) {
        text::parse_u16(bindings[0].value("HostPort", ""), port);
      }
    }
    EXPECT_NE(port, 0) << name << ": " << out.out;
    return port;
  }

  // Docker's port proxy leaves TIME_WAIT entries on a removed sandbox's port
  // for a while, which keep the port choice off it: waits until a listener
  // could have it (as the choice tries it), at most two minutes.
  void wait_until_bindable(std::uint16_t port) {
    for (int attempt = 0; attempt < 120; ++attempt) {
      asio::io_context io;
      asio::ip::tcp::acceptor probe(io);
      asio::error_code ec;
      probe.open(asio::ip::tcp::v4(), ec);
      if (!ec) probe.bind({asio::ip::address_v4::loopback(), port}, ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ADD_FAILURE() << "port " << port << " stays taken";
  }

  // A name of this run whose first port candidate is `port`.
  std::string name_starting_at(std::uint16_t port) {
    const std::string stem = testing::unique_name("e2e-ssh");
    for (int i = 0;; ++i) {
      const std::string name = stem + "-" + std::to_string(i);
      if (ssh_port_candidate(ssh_port_start_offset(name), 0) == port) return name;
    }
  }

  // `ssh ALIAS true` as the user's client runs it: their configuration, the
  // host keys checked as the alias's block says, no prompt. The alias must
  // keep its known hosts in this HOME, so the machine's own are never
  // written.
  ProcessOutput login(const std::string& alias, int attempts = 30) {
    const testing::SshResolved resolved = testing::ssh_resolve(config(), alias);
    if (!resolved.ok || resolved.only("userknownhostsfile").rfind(home() + "/", 0) != 0) {
      ADD_FAILURE() << alias << " keeps its known hosts outside the test's HOME: "
                    << resolved.only("userknownhostsfile") << resolved.error;
      return {};
    }
    ProcessOutput out;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      ProcessSpec ssh;
      ssh.program = "ssh";
      ssh.args = {"-F", config(), "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", alias, "echo $HOSTNAME"};
      RunOptions o;
      o.deadline = std::chrono::seconds(60);
      const RunResult r = run_process(ssh, o);
      if (!r) throw std::runtime_error("ssh: " + r.error().message);
      out = r.output();
      // A sandbox just started may not answer yet; a refused key is final.
      const bool not_up = text::contains(out.err, "Connection refused") || text::contains(out.err, "Connection reset") ||
                          text::contains(out.err, "Connection closed") || text::contains(out.err, "kex_exchange");
      if (out.success() || !not_up) break;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return out;
  }
  // A login that reaches the sandbox `name` (its container's host name)
  // with nothing said about its host key, which the program knew before the
  // first login.
  void expect_reached(const std::string& alias, const std::string& name, const std::string& step) {
    const std::string host = engine({"inspect", "--type=container", "--format", "{{.Config.Hostname}}", name}).out;
    const ProcessOutput out = login(alias);
    EXPECT_TRUE(out.success()) << step << ": " << out.err;
    EXPECT_EQ(out.out, host) << step;
    EXPECT_THAT(out.err, Not(HasSubstr("WARNING"))) << step;
    EXPECT_THAT(out.err, Not(HasSubstr("Warning"))) << step;
  }

  std::vector<std::string> made_;
};

// Made, logged in to, removed and made again under the same name (the same
// first port, new host keys); then a sandbox of another name made onto the
// port the first had.
TEST_F(SshAlias, ASandboxMadeAgainIsReachedWithoutAWarning) {
  const std::string hk = testing::unique_name("e2e-hk");
  install(hk);
  const std::uint16_t first = port_of(hk);
  expect_reached(hk, hk, "the first sandbox");
  remove(hk);

  wait_until_bindable(first);
  install(hk);
  expect_reached(hk, hk, "made again under its name");
  remove(hk);

  wait_until_bindable(first);
  const std::string next = name_starting_at(first);
  install(next);
  EXPECT_EQ(port_of(next), first) << "the port of the removed sandbox is free again";
  expect_reached(next, next, "another sandbox on the port the first had");
}

// A stopped sandbox keeps its port from new sandboxes and from a heal, so
// its alias never leads into another; the healed sandbox is reached on its
// new port without a warning.
TEST_F(SshAlias, AnAliasNeverLogsInToAnotherSandbox) {
  const std::string b = testing::unique_name("e2e-b");
  install(b);
  const std::uint16_t b_port = port_of(b);
  expect_reached(b, b, "b");

  // d on the port after b's, stopped: where b's heal would look next.
  const std::uint16_t after_b = b_port == 29999 ? 20000 : static_cast<std::uint16_t>(b_port + 1);
  const std::string d = name_starting_at(after_b);
  install(d);
  ASSERT_EQ(port_of(d), after_b) << "another program holds the port after b's";
  act(d, "stop");

  // A new sandbox whose first candidate is d's port takes another.
  const std::string c = name_starting_at(after_b);
  install(c);
  EXPECT_NE(port_of(c), after_b);
  expect_reached(c, c, "c");

  // b's port held by another program: its start heals it onto a port that
  // is not d's.
  act(b, "stop");
  asio::io_context io;
  // The readiness connections of the creation may leave TIME_WAIT entries.
  asio::ip::tcp::acceptor holder(io, {asio::ip::address_v4::loopback(), b_port}, true);
  act(b, "start");
  holder.close();
  const std::uint16_t healed = port_of(b);
  EXPECT_NE(healed, b_port);
  EXPECT_NE(healed, after_b);
  EXPECT_NE(healed, port_of(c));
  expect_reached(b, b, "b healed onto another port");

  // d, stopped, is reached by no alias: its own finds nothing listening.
  const ProcessOutput out = login(d, 1);
  EXPECT_FALSE(out.success()) << out.out;
  EXPECT_THAT(out.err, Not(HasSubstr("Permanently added")));
}

// The user's client with the user's environment: a locale the sandbox lacks,
// an agent holding the sandbox's own key.
ProcessOutput user_client(const std::vector<std::string>& argv, const std::string& stdin_data = {}) {
  ProcessSpec spec;
  spec.program = argv.front();
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.set_env("LANG", "vi_VN.UTF-8");
  spec.set_env("LC_ALL", "vi_VN.UTF-8");
  RunOptions o;
  o.deadline = std::chrono::seconds(90);
  if (!stdin_data.empty()) {
    o.stdin_mode = StdinMode::Pipe;
    o.stdin_data = stdin_data;
  }
  const RunResult r = run_process(spec, o);
  if (!r) throw std::runtime_error(spec.program + ": " + r.error().message);
  return r.output();
}

// One sandbox, the user's `Host *` habits after the program's lines, and an
// earlier version's block of it that the user added a line to: the next
// pass writes it anew with that line, and every way in works through the
// real OpenSSH tools.
TEST_F(SshAlias, TheUsersHabitsLeaveEveryWayInWorking) {
  const std::string box = testing::unique_name("e2e-habits");
  install(box);
  const std::uint16_t port = port_of(box);
  const std::string key = home() + "/dorvex_halvik";
  const std::string habits = "Host *\n  RemoteCommand tmux new -A -s main\n  RequestTTY force\n  ForwardAgent yes\n"
                             "  ForwardX11 yes\n  SendEnv LANG LC_*\n";
  // As an earlier version wrote it, last in the file, a line added inside.
  testing::write_file(config(), habits + "\nHost " + box + "\n    HostName 127.0.0.1\n    Port " + std::to_string(port) +
                                    "\n    User ubuntu\n    IdentityFile " + key +
                                    "\n    IdentitiesOnly yes\n    StrictHostKeyChecking accept-new\n"
                                    "    ServerAliveInterval 15\n");
  const auto synced = driver_call("sync_now");
  ASSERT_TRUE(synced.ok) << synced.error << synced.diagnostics;
  const std::string written = testing::read_file(config());
  ASSERT_EQ(written.rfind("Host " + box + "\n    # Dorvex Halvik Sandbox", 0), 0u) << written;
  EXPECT_THAT(written, HasSubstr("    ServerAliveInterval 15\nHost *\n"));
  EXPECT_THAT(written, HasSubstr(habits));

  const std::vector<std::string> ssh = {"ssh", "-F", config(), "-o", "BatchMode=yes"};
  auto with = [](std::vector<std::string> argv, const std::vector<std::string>& more) {
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  };
  // A command, and an IDE's shell over a dynamic forward with its script on stdin.
  ProcessOutput out = user_client(with(ssh, {box, "echo via-alias"}));
  EXPECT_TRUE(out.success()) << out.err;
  EXPECT_EQ(out.out, "via-alias\n");
  std::uint16_t socks = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor free_port(io, {asio::ip::address_v4::loopback(), 0});
    socks = free_port.local_endpoint().port();
  }
  out = user_client(with(ssh, {"-T", "-D", "127.0.0.1:" + std::to_string(socks), box, "bash"}),
                    "echo from-stdin\nexit\n");
  EXPECT_TRUE(out.success()) << out.err;
  EXPECT_EQ(out.out, "from-stdin\n");

  // scp there and back, sftp in batch.
  const std::string local = home() + "/habits-file";
  testing::write_file(local, "payload\n");
  out = user_client({"scp", "-F", config(), "-o", "BatchMode=yes", local, box + ":copied"});
  EXPECT_TRUE(out.success()) << out.err;
  out = user_client({"scp", "-F", config(), "-o", "BatchMode=yes", box + ":copied", local + ".back"});
  EXPECT_TRUE(out.success()) << out.err;
  EXPECT_EQ(testing::read_file(local + ".back"), "payload\n");
  out = user_client({"sftp", "-F", config(), "-o", "BatchMode=yes", "-b", "-", box}, "put " + local + " via-sftp\nls\n");
  EXPECT_TRUE(out.success()) << out.err;
  EXPECT_THAT(out.out, HasSubstr("via-sftp"));

  // A UTF-8 name listed as it is, the locale without a warning.
  out = user_client(with(ssh, {box, "mkdir -p 'thư mục' && ls && locale"}));
  EXPECT_TRUE(out.success()) << out.err;
  EXPECT_THAT(out.out, HasSubstr("\nthư mục\n"));
  EXPECT_THAT(out.out, HasSubstr("LC_CTYPE=\"C.UTF-8\""));
  EXPECT_EQ(out.err, "");

  // The user's agent, forwarded by their Host *, stays out; -A brings it.
  const std::string show_agent = "printf '[%s]' \"$SSH_AUTH_SOCK\"; ssh-add -l >/dev/null 2>&1; echo \" $?\"";
  const std::string agent_script = "ssh-add -q \"$0\" && exec \"$@\"";
  out = user_client(with({"ssh-agent", "sh", "-c", agent_script, key}, with(ssh, {box, show_agent})));
  EXPECT_TRUE(out.success()) << out.err;
  EXPECT_EQ(out.out, "[] 2\n");
  out = user_client(with({"ssh-agent", "sh", "-c", agent_script, key}, with(ssh, {"-A", box, show_agent})));
  EXPECT_TRUE(out.success()) << out.err;
  EXPECT_THAT(out.out, HasSubstr(" 0\n"));
}

}  // namespace
}  // namespace dorvex
