// install_vm with the sandbox image present, against the engine steps it
// runs, issued directly: create, start, the key's exec, and the wait for
// the SSH server's greeting, polled every 50 ms and, as the program waits,
// with a 1 s pause after each failed attempt. Also the time from the
// call to the first successful SSH login through the written Host alias.
//
// Usage: install_vm_bench [rounds]   (Podman, run as root, CONTAINERS_CONF set)

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <asio/ip/tcp.hpp>

#include "async/runtime.h"
#include "bench_common.h"
#include "docker/container.h"
#include "docker/sandbox_create.h"
#include "docker/ssh_port.h"
#include "platform/process.h"
#include "support/fake_host.h"
#include "support/home_dir.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

using namespace dorvex;
using clk = std::chrono::steady_clock;

namespace {

double ms_since(clk::time_point t0) { return std::chrono::duration<double, std::milli>(clk::now() - t0).count(); }

// Runs `true` through the alias, so success means a full login and not just an open port.
// BatchMode makes ssh fail instead of prompting, which lets the caller poll. The config and known
// hosts paths are given explicitly because OpenSSH finds the home directory in the user database,
// not in HOME.
bool ssh_login(const std::string& home, const std::string& alias) {
  ProcessSpec s;
  s.program = "ssh";
  s.args = {"-F", home + "/.ssh/config", "-o", "UserKnownHostsFile=" + home + "/.ssh/known_hosts",
            "-o", "BatchMode=yes", "-o", "ConnectTimeout=5", alias, "true"};
  const RunResult r = run_process(s, {});
  return r && r.output().success();
}

// Returns once the server has greeted, so the caller's timing covers everything from choosing the
// port to that greeting. The pause is the only difference between the two raw variants.
void raw_create(const std::string& name, const std::string& public_key, std::chrono::milliseconds pause) {
  const auto held = pick_ssh_port(name);
  const std::uint16_t port = held->port();
  bench::engine_or_die(sandbox_create_args(name, kSandboxImage, {}, port));
  bench::engine_or_die({"start", name});
  ProcessSpec exec;
  exec.program = "/usr/bin/podman";
  exec.args = authorize_key_args(name);
  RunOptions o;
  o.stdin_mode = StdinMode::Pipe;
  o.stdin_data = public_key;
  (void)run_process(exec, o);
  const asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  // The pauses alone allow 30 s at 50 ms and ten minutes at 1 s, before the time spent in the
  // attempts is added.
  for (int i = 0; i < 600; ++i) {
    auto greeting = tcp_read_greeting(ep, std::chrono::seconds(2));
    // Matches the prefix only, so "SSH-2.0-..." passes; a connection that yields no such greeting
    // counts as a failed attempt.
    if (greeting && greeting->rfind("SSH-", 0) == 0) return;
    std::this_thread::sleep_for(pause);
  }
  std::cerr << "raw: sshd never answered\n";
  std::exit(1);
}

void remove(const std::string& name) {
  // A zero timeout kills the container at once instead of waiting out the stop grace period.
  bench::engine_or_die({"rm", "-f", "-t", "0", name});
  bench::engine_or_die({"volume", "rm", "-f", "dorvex-halvik-home-" + name, "dorvex-halvik-sshkeys-" + name});
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  platform::ScopedHost host(testing::linux_host_with_engines(std::nullopt, "/usr/bin/podman"));
  testing::FakeHome home;
  testing::TempDir data("bench-data");
  testing::TestApp app(data.path(), DORVEX_RESOURCE_DIR);

  // The image must be present and current before anything is timed.
  if (Status s = ensure_sandbox_image(app); !s) {
    std::cerr << s.error() << "\n";
    return 1;
  }
  const std::string prefix = "bench-inst-" + std::to_string(::getpid());
  // An untimed creation first, which also leaves the key pair whose public half is read below for
  // the raw side.
  auto warm = install_vm(app, {prefix + "-warm", "dorvex_halvik"}, *system_clock());
  if (!warm) {
    std::cerr << warm.error() << "\n";
    return 1;
  }
  remove(prefix + "-warm");
  const std::string public_key = bench::read_or_die(home.path() / "dorvex_halvik.pub");

  std::vector<double> ours, raw, raw_paced, login;
  for (int i = 0; i < rounds; ++i) {
    const std::string a = prefix + "-a" + std::to_string(i);
    const std::string b = prefix + "-b" + std::to_string(i);
    auto t0 = clk::now();
    auto r = install_vm(app, {a, "dorvex_halvik"}, *system_clock());
    if (!r) {
      std::cerr << r.error() << "\n";
      return 1;
    }
    // Taken before the login loop, so it covers install_vm alone. The login figure shares the same
    // start and therefore includes this time.
    ours.push_back(ms_since(t0));
    while (!ssh_login(home.path().string(), a)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    login.push_back(ms_since(t0));

    t0 = clk::now();
    raw_create(b, public_key, std::chrono::milliseconds(50));
    raw.push_back(ms_since(t0));
    const std::string c = prefix + "-c" + std::to_string(i);
    t0 = clk::now();
    // The longer pause shows what waiting costs: if the first attempt fails and the server is
    // ready 300 ms later, 50 ms polls notice at about 300 ms, this variant only after a full
    // second.
    raw_create(c, public_key, std::chrono::seconds(1));
    raw_paced.push_back(ms_since(t0));
    // Removal waits until all three timings are taken, so its cost falls outside them; the earlier
    // sandboxes of the round still exist while the later ones are created.
    remove(a);
    remove(b);
    remove(c);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("| install_vm (ms) | raw, 50 ms polls (ms) | ratio | raw, 1 s pauses (ms) | ratio | call to first SSH login (ms) |\n");
  std::printf("|---|---|---|---|---|---|\n");
  // Each ratio divides two medians rather than taking the median of per-round ratios: 1200 ms
  // against 1000 ms prints 1.20, and above 1 means install_vm was slower.
  std::printf("| %.0f | %.0f | %.2f | %.0f | %.2f | %.0f |\n", median(ours), median(raw), median(ours) / median(raw),
              median(raw_paced), median(ours) / median(raw_paced), median(login));
  std::printf("\npeak RSS of the benchmark process: %.1f MiB\n", bench::peak_rss_mib());
  return 0;
}
