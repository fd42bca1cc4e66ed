// The sandbox commands a user clicks, each against the fewest engine
// commands that do the same, issued directly, side by side in one run:
//   install_vm      the image's template label, the name's inspect, the
//                   sandbox's network, create, start, the port read back,
//                   the wait for the SSH server's greeting (polled every
//                   50 ms), the key's exec (which prints the host keys)
//   vm_action stop, start, restart (with the pass after it)
//                   the check's inspect, the action, the pass's listing
//                   and its inspect of a sandbox that is not running
//   rename_vm       the check's inspect, rename
//   remove_vm       the check's inspect, rm -f, on Docker the ps that says
//                   no stopped container is on the network, network rm,
//                   volume rm
// Warm: the engine answered the command before (as in an open window).
// Cold: nothing kept, as in a new process (the runtime choice, made once
// per process, is not repeated); its raw side adds the probe's version
// query. Wall time and CPU time of the process tree (this process and the
// engine commands it reaped), medians of the rounds; the sides alternate
// which goes first. With a count above 1, that many cheap sandboxes
// (labelled containers running sleep, each with a published port) are
// made first and stay for the whole run.
//
// Usage: commands_bench [rounds] [count]   inside tests/e2e/run-engine
// podman|docker, as root, with CONTAINERS_CONF set.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "async/runtime.h"
#include "bench_common.h"
#include "docker/container.h"
#include "docker/recent_answers.h"
#include "docker/sandbox_actions.h"
#include "docker/sandbox_create.h"
#include "docker/sandbox_host_keys.h"
#include "docker/sandbox_network.h"
#include "docker/sandbox_user.h"
#include "docker/sandbox_rename.h"
#include "docker/ssh_port.h"
#include "platform/process.h"
#include "support/fake_host.h"
#include "support/home_dir.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "sync/sync.h"

using namespace dorvex;
using clk = std::chrono::steady_clock;

namespace {

using Args = std::vector<std::string>;
const char* kBaseImage = "docker.io/library/debian:bookworm-slim";

using bench::Cost;
using bench::measure;

std::string engine_program;

RunResult raw_run(const std::vector<std::string>& args, const std::string& stdin_data = {}) {
  ProcessSpec spec;
  spec.program = engine_program;
  spec.args = args;
  RunOptions o;
  if (!stdin_data.empty()) {
    o.stdin_mode = StdinMode::Pipe;
    o.stdin_data = stdin_data;
  }
  return run_process(spec, o);
}

void raw_or_die(const std::vector<std::string>& args, const std::string& stdin_data = {}) {
  const RunResult r = raw_run(args, stdin_data);
  if (!r || !r.output().success()) {
    std::cerr << engine_program;
    for (const auto& a : args) std::cerr << " " << a;
    std::cerr << " failed: " << (r ? r.output().err : r.error().message) << "\n";
    std::exit(1);
  }
}

template <typename R>
void or_die(const R& r, const char* what) {
  if (!r) {
    std::cerr << what << ": " << r.error() << "\n";
    std::exit(1);
  }
}

// What a creation must ask and do: whether the image is current (its
// template label) and the name free, the sandbox's own network, the
// container, the port the engine publishes, and the key and host keys once
// the server answers.
void raw_install(const std::string& name, const std::string& public_key) {
  raw_or_die({"image", "inspect", "--format", "{{ index .Config.Labels \"us.brenmoor.dorvex.template\" }}",
              kSandboxImage});
  (void)raw_run({"inspect", "--type=container", name});
  raw_or_die(network_create_args(template_network(name)));
  const auto held = pick_ssh_port(name);
  // Not under the program's label: the program's passes would take it for
  // a sandbox of theirs, read it and learn its host keys.
  auto create = sandbox_create_args(name, kSandboxImage, {}, held->port(), std::nullopt, sandbox_user_here(),
                                    template_network(name));
  std::replace(create.begin(), create.end(), std::string(kContainerLabel), std::string("us.brenmoor.dorvex.bench=1"));
  raw_or_die(create);
  raw_or_die({"start", name});
  // "127.0.0.1:PORT" on its first line.
  const RunResult published = raw_run({"port", name, "22/tcp"});
  const std::string line = published ? published.output().out.substr(0, published.output().out.find('\n')) : "";
  const std::uint16_t port = static_cast<std::uint16_t>(std::atoi(line.substr(line.rfind(':') + 1).c_str()));
  const asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  for (int i = 0; i < 1200; ++i) {
    auto greeting = tcp_read_greeting(ep, std::chrono::seconds(2));
    if (greeting && greeting->rfind("SSH-", 0) == 0) {
      raw_or_die(authorize_key_pinning_args(name), public_key);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::cerr << "raw: sshd never answered\n";
  std::exit(1);
}

const std::vector<std::string> kListing = {"ps", "-a", "--filter", "label=us.brenmoor.dorvex=1", "--format",
                                           "{{.Names}}|{{.State}}|{{.Ports}}"};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Samples {
  std::vector<double> wall, cpu, raw_wall, raw_cpu;
  void add(const Cost& ours, const Cost& raw) {
    wall.push_back(ours.wall_ms);
    cpu.push_back(ours.cpu_ms);
    raw_wall.push_back(raw.wall_ms);
    raw_cpu.push_back(raw.cpu_ms);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int count = argc > 2 ? std::atoi(argv[2]) : 1;
  const char* mode = std::getenv("E2E_ENGINE");
  const bool docker = mode && std::string(mode) == "docker";
  engine_program = docker ? "docker" : "/usr/bin/podman";
  std::optional<std::string> docker_cli;
  if (docker) {
    ProcessSpec which_spec;
    which_spec.program = "sh";
    which_spec.args = {"-c", "command -v docker"};
    const RunResult which = run_process(which_spec, {});
    docker_cli = std::string(which.output().out.substr(0, which.output().out.find('\n')));
  }
  platform::ScopedHost host(testing::linux_host_with_engines(docker_cli, docker ? std::nullopt
                                                                                : std::optional<std::string>("/usr/bin/podman")));
  testing::FakeHome home;
  testing::TempDir data("bench-data");
  testing::TestApp app(data.path(), DORVEX_RESOURCE_DIR);
  or_die(ensure_sandbox_image(app), "image");

  const std::string prefix = "bench-cmd-" + std::to_string(::getpid());
  // The other sandboxes of the engine, for the larger count.
  std::vector<std::string> crowd;
  for (int i = 1; i < count; ++i) {
    const std::string name = prefix + "-crowd-" + std::to_string(i);
    raw_or_die({"run", "-d", "--name", name, "--label", "us.brenmoor.dorvex=1", "-p", "127.0.0.1::22", kBaseImage,
                "sleep", "infinity"});
    crowd.push_back(name);
  }
  // One creation first, so that the key pair exists and both paths are warm.
  const std::string first = prefix + "-first";
  or_die(install_vm(app, {first, "dorvex_halvik"}, *system_clock()), "install_vm");
  or_die(remove_vm(app, first), "remove_vm");
  const std::string public_key = bench::read_or_die(home.path() / "dorvex_halvik.pub");

  std::map<std::string, Samples> warm, cold;
  const std::vector<std::string> order = {"install_vm", "vm_action stop", "vm_action start", "vm_action restart",
                                          "rename_vm", "remove_vm"};
  for (int round = 0; round < 2 * rounds; ++round) {
    const bool is_cold = round % 2 == 1;
    auto& table = is_cold ? cold : warm;
    const std::string ours = prefix + "-p" + std::to_string(round);
    const std::string raw = prefix + "-r" + std::to_string(round);
    const auto side_by_side = [&](const std::string& what, const std::function<void()>& program,
                                  const std::function<void()>& direct) {
      Cost a, b;
      const auto run_program = [&] {
        if (is_cold) forget_recent_answers();
        a = measure(program);
      };
      // The raw side of a cold command also asks the probe's one query.
      const auto run_raw = [&] {
        b = measure([&] {
          if (is_cold) (void)raw_run({"version", "--format", "{{.Server.Version}}"});
          direct();
        });
      };
      if (round % 4 < 2) {
        run_program();
        run_raw();
      } else {
        run_raw();
        run_program();
      }
      table[what].add(a, b);
    };
    side_by_side(
        "install_vm", [&] { or_die(install_vm(app, {ours, "dorvex_halvik"}, *system_clock()), "install_vm"); },
        [&] { raw_install(raw, public_key); });
    for (const char* action : {"stop", "start", "restart"}) {
      side_by_side(
          std::string("vm_action ") + action,
          [&] {
            or_die(sandbox_action(ours, action), action);
            or_die(sync_after_change(app), "pass");
          },
          [&] {
            raw_or_die({"inspect", "--type=container", raw});
            raw_or_die({action, raw});
            raw_or_die(kListing);
            // The pass reads a sandbox that is not running, for its port.
            if (std::string(action) == "stop") raw_or_die({"inspect", raw});
          });
    }
    side_by_side(
        "rename_vm", [&] { or_die(rename_vm(app, ours, ours + "-n"), "rename_vm"); },
        [&] {
          raw_or_die({"inspect", "--type=container", raw});
          raw_or_die({"rename", raw, raw + "-n"});
        });
    side_by_side(
        "remove_vm", [&] { or_die(remove_vm(app, ours + "-n"), "remove_vm"); },
        [&] {
          raw_or_die({"inspect", "--type=container", raw + "-n"});
          raw_or_die({"rm", "-f", raw + "-n"});
          // Docker removes a network that only stopped containers are on,
          // which could then not start: it is asked first (Podman refuses).
          if (docker) {
            raw_or_die({"ps", "-a", "--no-trunc", "--filter", "network=" + template_network(raw), "--format", "{{.ID}}"});
          }
          raw_or_die({"network", "rm", template_network(raw)});
          raw_or_die({"volume", "rm", "dorvex-halvik-home-" + raw, "dorvex-halvik-sshkeys-" + raw});
        });
  }
  // Podman's forced removal would wait out the stop timeout of `sleep`,
  // which ignores SIGTERM; Docker's kills at once and knows no -t.
  for (const auto& name : crowd) raw_or_die(docker ? Args{"rm", "-f", name} : Args{"rm", "-f", "-t", "0", name});

  std::printf("%s, %d sandbox(es), %d rounds each, medians\n\n", docker ? "Docker" : "Podman", count, rounds);
  std::printf("| command | state | program (ms) | raw (ms) | ratio | program CPU (ms) | raw CPU (ms) | CPU ratio |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const auto& what : order) {
    for (const auto& [state, table] : {std::pair<const char*, std::map<std::string, Samples>*>{"warm", &warm},
                                       {"cold", &cold}}) {
      const Samples& s = (*table)[what];
      std::printf("| `%s` | %s | %.0f | %.0f | %.2f | %.0f | %.0f | %.2f |\n", what.c_str(), state, median(s.wall),
                  median(s.raw_wall), median(s.wall) / median(s.raw_wall), median(s.cpu), median(s.raw_cpu),
                  median(s.cpu) / median(s.raw_cpu));
    }
  }
  std::printf("\npeak RSS of the benchmark process: %.1f MiB\n", bench::peak_rss_mib());
  return 0;
}
