// A sync pass with nothing to heal and nothing to write (every sandbox
// running, its address stored, its MCP settings synced) against the engine
// commands such a pass runs, issued directly: the probe's `version` query
// and the `ps` listing. The pass also rewrites each sandbox's Host block,
// which costs no engine call.
//
// Usage: sync_bench [rounds]   (Podman, run as root, CONTAINERS_CONF set)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "docker/container.h"
#include "platform/process.h"
#include "state.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "sync/sync.h"

using namespace dorvex;

namespace {

const char* kImage = "docker.io/library/debian:bookworm-slim";

void raw(const std::vector<std::string>& args) { bench::raw_podman(args); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  platform::ScopedHost host(testing::linux_host_with_engines(std::nullopt, "/usr/bin/podman"));
  testing::TempDir home("bench-home");
  ::setenv("HOME", home.path().c_str(), 1);
  testing::TempDir data("bench-data");
  testing::TestApp app(data.path());

  const std::string prefix = "bench-sync-" + std::to_string(::getpid());
  std::vector<std::string> made;
  AppState state;
  std::printf("| sandboxes | sync pass (ms) | version + ps (ms) | ratio | peak RSS (MiB) |\n");
  std::printf("|---|---|---|---|---|\n");
  for (int n : {1, 10, 30}) {
    while (static_cast<int>(made.size()) < n) {
      const std::string name = prefix + "-" + std::to_string(made.size());
      bench::engine_or_die({"run", "-d", "--name", name, "--label", "us.brenmoor.dorvex=1", "-p", "127.0.0.1::22/tcp",
                            kImage, "sleep", "infinity"});
      made.push_back(name);
      state.vms.push_back({name, home.path().string() + "/dorvex_halvik", name, "127.0.0.1", {}});
      mark_mcp_synced(name);
    }
    if (!save_app_state(app, state)) return 1;
    // Sandboxes of other programs' runs on a shared engine are listed too:
    // they count as synced, so that no pass writes MCP settings.
    auto listed = list_sandboxes();
    if (!listed) return 1;
    for (const auto& [name, info] : *listed) mark_mcp_synced(name);
    auto ours = [&] {
      if (auto r = sync_once(app); !r) {
        std::cerr << "the pass failed: " << r.error() << "\n";
        std::exit(1);
      }
    };
    auto raw_pass = [&] {
      raw({"version", "--format", "{{.Server.Version}}"});
      raw({"ps", "-a", "--filter", "label=us.brenmoor.dorvex=1", "--format", "{{.Names}}|{{.State}}|{{.Ports}}"});
    };
    ours();  // the first pass writes the Host blocks' file
    const auto r = bench::side_by_side(rounds, ours, raw_pass);
    std::printf("| %d (%zu listed) | %.0f | %.0f | %.2f | %.1f |\n", n, listed->size(), r.a_ms, r.b_ms, r.a_ms / r.b_ms,
                bench::peak_rss_mib());
    std::fflush(stdout);
  }
  for (const auto& name : made) bench::engine_or_die({"rm", "-f", "-t", "0", name});
  return 0;
}
