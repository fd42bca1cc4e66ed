// heal_sandbox of a stopped sandbox against the engine steps it runs,
// issued directly one after the other: inspect, the status query, commit,
// rename, create, stop of the backup, start, removal of the backup, the
// heal-image listing and one rmi per listed image but its own. Both sides
// heal a sandbox of their own, made alike before each timed run (created
// from the sandbox image, started, stopped); they alternate round by round.
//
// Usage: heal_bench [rounds]   (Podman, run as root, CONTAINERS_CONF set)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "bench_common.h"
#include "common/text.h"
#include "docker/container.h"
#include "docker/heal_images.h"
#include "docker/recreate.h"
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

// An engine command whose failure is part of the flow (an rmi the engine refuses).
void engine_quiet(const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.program = "podman";
  spec.args = args;
  (void)run_process(spec, {});
}

void make_stopped_sandbox(const std::string& name) {
  const auto port = pick_ssh_port(name);
  bench::engine_or_die(sandbox_create_args(name, kSandboxImage, {}, port->port()));
  bench::engine_or_die({"start", name});
  bench::engine_or_die({"stop", "-t", "0", name});
}

void remove(const std::string& name) {
  bench::engine_or_die({"rm", "-f", "-t", "0", name});
  engine_quiet({"volume", "rm", "-f", "dorvex-halvik-home-" + name, "dorvex-halvik-sshkeys-" + name});
}

// The steps of heal_sandbox for a stopped sandbox, as raw engine commands.
void raw_heal(const std::string& name) {
  const std::uint64_t stamp = text::unix_seconds_now();
  const std::string tag = heal_image_tag(name, stamp);
  const std::string image = std::string(kHealRepository) + ":" + tag;
  const std::string backup = preheal_name(name, stamp);
  bench::engine_or_die({"inspect", name});
  const auto port = pick_ssh_port(name);
  bench::engine_or_die({"inspect", "--format", "{{.State.Status}}", name});
  bench::engine_or_die({"commit", name, image});
  bench::engine_or_die({"rename", name, backup});
  bench::engine_or_die(sandbox_create_args(name, image, {}, port->port()));
  bench::engine_or_die({"stop", backup});
  bench::engine_or_die({"start", name});
  bench::engine_or_die({"rm", "-f", backup});
  const std::string listing =
      bench::engine_or_die({"images", kHealRepository, "--format", "{{.Repository}}:{{.Tag}}"});
  for (const std::string& line : heal_image_lines(listing)) {
    if (line.substr(line.rfind(':') + 1) != tag) engine_quiet({"rmi", line});
  }
}

// Heal images left by earlier rounds, removed outside the timed runs so
// that both sides find the same images.
void drop_heal_images() {
  const std::string listing = bench::engine_or_die({"images", kHealRepository, "--format", "{{.Repository}}:{{.Tag}}"});
  for (const std::string& line : heal_image_lines(listing)) engine_quiet({"rmi", line});
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  platform::ScopedHost host(testing::linux_host_with_engines(std::nullopt, "/usr/bin/podman"));
  testing::FakeHome home;
  testing::TempDir data("bench-data");
  testing::TestApp app(data.path(), DORVEX_RESOURCE_DIR);
  if (Status s = ensure_sandbox_image(app); !s) {
    std::cerr << s.error() << "\n";
    return 1;
  }
  const std::string prefix = "bench-heal-" + std::to_string(::getpid());
  std::vector<double> ours, raw;
  for (int i = -1; i < rounds; ++i) {  // round -1 warms both paths up
    const std::string a = prefix + "-a" + std::to_string(i + 1);
    const std::string b = prefix + "-b" + std::to_string(i + 1);
    make_stopped_sandbox(a);
    make_stopped_sandbox(b);
    // Alternate which side goes first.
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (i % 2 == 0)) {
        const auto t0 = clk::now();
        auto healed = heal_sandbox(a);
        const double ms = ms_since(t0);
        if (!healed) {
          std::cerr << "heal_sandbox: " << healed.error() << "\n";
          return 1;
        }
        if (i >= 0) ours.push_back(ms);
      } else {
        const auto t0 = clk::now();
        raw_heal(b);
        if (i >= 0) raw.push_back(ms_since(t0));
      }
    }
    remove(a);
    remove(b);
    drop_heal_images();
  }
  std::printf("| heal_sandbox (ms) | raw steps (ms) | ratio |\n|---|---|---|\n");
  std::printf("| %.0f | %.0f | %.2f |\n", median(ours), median(raw), median(ours) / median(raw));
  std::printf("\npeak RSS of the benchmark process: %.1f MiB\n", bench::peak_rss_mib());
  return 0;
}
