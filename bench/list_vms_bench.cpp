// list_vms against the engine commands it runs, issued directly: the same
// `ps` and one `inspect` of all the containers. The program's figure also
// holds its engine probe (one `version` query), so the raw side is given
// with and without that query. Nothing kept from one call serves the next
// (each list_vms starts with the kept answers forgotten). A last column is
// list_vms as the page's cycle runs it, right after the sync pass: the
// engine's probe answered a moment ago, the listing run again (a command
// that took a sandbox lock in between makes it fresh), against the listing
// and the inspect issued directly.
//
// Usage: list_vms_bench [rounds] [counts...]   (Podman, run as root,
// CONTAINERS_CONF set; counts 1 10 30 by default)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "docker/listing.h"
#include "docker/probe.h"
#include "docker/recent_answers.h"
#include "docker/sandbox_lock.h"
#include "platform/process.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

using namespace dorvex;

namespace {

const char* kImage = "docker.io/library/debian:bookworm-slim";

void raw(const std::vector<std::string>& args) { bench::raw_podman(args); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  // Podman as the engine, whatever docker CLI the machine has.
  platform::ScopedHost host(testing::linux_host_with_engines(std::nullopt, "/usr/bin/podman"));
  testing::TempDir data("bench-data");
  testing::TestApp app(data.path());

  const std::string prefix = "bench-list-" + std::to_string(::getpid());
  std::vector<std::string> made;
  std::printf("| containers | list_vms (ms) | ps + inspect of all (ms) | ratio | + version query (ms) | ratio "
              "| in the page's cycle (ms) | ps + inspect of all (ms) | ratio | peak RSS (MiB) |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1, 10, 30};
  for (int n : counts) {
    while (static_cast<int>(made.size()) < n) {
      const std::string name = prefix + "-" + std::to_string(made.size());
      bench::engine_or_die({"run", "-d", "--name", name, "--label", "us.brenmoor.dorvex=1", kImage, "sleep", "infinity"});
      made.push_back(name);
    }
    auto ours = [&] {
      forget_recent_answers();
      auto r = list_vms(app);
      if (!r || r->size() < made.size()) {
        std::cerr << "list_vms failed or missed containers\n";
        std::exit(1);
      }
    };
    auto raw_listing = [&] {
      raw({"ps", "-a", "--filter", "label=us.brenmoor.dorvex=1", "--format", "{{.Names}}|{{.State}}|{{.Ports}}"});
      std::vector<std::string> inspect = {"inspect"};
      inspect.insert(inspect.end(), made.begin(), made.end());
      raw(inspect);
    };
    auto raw_with_probe = [&] {
      raw({"version", "--format", "{{.Server.Version}}"});
      raw_listing();
    };
    auto in_cycle = [&] {
      { const SandboxLock taken = lock_sandbox(prefix + "-none"); }
      auto r = list_vms(app);
      if (!r || r->size() < made.size()) {
        std::cerr << "list_vms failed or missed containers\n";
        std::exit(1);
      }
    };
    const auto first = bench::side_by_side(rounds, ours, raw_listing);
    const auto second = bench::side_by_side(rounds, ours, raw_with_probe);
    // The probe answered just before, and kept for the whole comparison.
    set_recent_answer_window(std::chrono::minutes(10));
    forget_recent_answers();
    if (!runtime_engine_ready()) {
      std::cerr << "the engine does not answer\n";
      std::exit(1);
    }
    const auto third = bench::side_by_side(rounds, in_cycle, raw_listing);
    set_recent_answer_window(kRecentAnswerWindow);
    std::printf("| %d | %.0f | %.0f | %.2f | %.0f | %.2f | %.0f | %.0f | %.2f | %.1f |\n", n, first.a_ms, first.b_ms,
                first.a_ms / first.b_ms, second.b_ms, second.a_ms / second.b_ms, third.a_ms, third.b_ms,
                third.a_ms / third.b_ms, bench::peak_rss_mib());
    std::fflush(stdout);
  }
  for (const auto& name : made) bench::engine_or_die({"rm", "-f", "-t", "0", name});
  return 0;
}
