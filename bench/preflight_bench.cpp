// The prerequisite report against the engine command it stands for: the
// version query, issued directly. The report also reads the state file and
// searches PATH for ssh-keygen.
//
// Usage: preflight_bench [rounds]   (Podman, run as root, CONTAINERS_CONF set)

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "bench_common.h"
#include "installer/preflight.h"
#include "platform/process.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

using namespace dorvex;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  // Podman as the engine, whatever docker CLI the machine has.
  platform::ScopedHost host(testing::linux_host_with_engines(std::nullopt, "/usr/bin/podman"));
  testing::TempDir data("bench-data");
  testing::TestApp app(data.path());

  auto ours = [&] {
    auto r = preflight(app);
    if (!r || !r->docker) {
      std::cerr << "preflight failed or found no engine\n";
      std::exit(1);
    }
  };
  auto raw = [] {
    ProcessSpec spec;
    spec.program = "/usr/bin/podman";
    spec.args = {"version", "--format", "{{.Server.Version}}"};
    (void)run_process(spec, {});
  };
  ours();  // the once-per-process detection, outside the measured rounds
  const auto pair = bench::side_by_side(rounds, ours, raw);
  std::printf("| preflight (ms) | version query (ms) | ratio | peak RSS (MiB) |\n|---|---|---|---|\n");
  std::printf("| %.0f | %.0f | %.2f | %.1f |\n", pair.a_ms, pair.b_ms, pair.a_ms / pair.b_ms, bench::peak_rss_mib());
  return 0;
}
