// add_shared_folder on a running sandbox, against the engine steps of the
// recreation it stands for, issued directly: commit, rename aside, create
// with the new folder (same port, same volumes), stop the backup, start,
// remove the backup, and the listing of old heal images; and the same with
// the queries and the image removal the program makes besides.
//
// Usage: share_folder_bench [rounds]   (Podman, run as root, CONTAINERS_CONF set)

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <unistd.h>

#include "bench_common.h"
#include "docker/container.h"
#include "docker/sandbox_create.h"
#include "docker/shared_folders.h"
#include "sandbox_bench_setup.h"
#include "support/temp_dir.h"

using namespace dorvex;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  bench::SandboxBenchSetup setup;
  auto& app = setup.app;
  testing::TempDir folders("bench-shares");

  const std::string name = "bench-share-" + std::to_string(::getpid());
  if (auto made = install_vm(app, {name, "dorvex_halvik"}, *system_clock()); !made) {
    std::cerr << made.error() << "\n";
    return 1;
  }
  const auto port = container_ssh_port(name);
  const std::filesystem::path ours_dir = folders / "ours", raw_dir = folders / "raw";
  std::filesystem::create_directories(ours_dir);
  std::filesystem::create_directories(raw_dir);

  std::vector<std::string> raw_images;
  const auto ours = [&] {
    if (auto r = add_shared_folder(app, name, ours_dir.string(), "/srv/ours"); !r) {
      std::cerr << r.error() << "\n";
      std::exit(1);
    }
  };
  const auto raw = [&] {
    const std::string tag =
        "dorvex-halvik-heal:bench-" + std::to_string(::getpid()) + "-" + std::to_string(raw_images.size());
    raw_images.push_back(tag);
    const std::string backup = name + "-rawbackup";
    bench::engine_or_die({"commit", name, tag});
    bench::engine_or_die({"rename", name, backup});
    bench::engine_or_die(sandbox_create_args(name, tag, {{raw_dir.string(), "/srv/raw"}}, *port,
                                             template_volumes(name)));
    bench::engine_or_die({"stop", backup});
    bench::engine_or_die({"start", name});
    bench::engine_or_die({"rm", "-f", backup});
    bench::engine_or_die({"images", "dorvex-halvik-heal", "--format", "{{.Repository}}:{{.Tag}}"});
  };
  // The same with the queries the program makes besides: the mounts'
  // inspect, the port, the inspect and status read of the recreation, and
  // the removal of the heal image the last recreation left unused.
  const auto raw_with_queries = [&] {
    bench::engine_or_die({"inspect", name});
    bench::engine_or_die({"port", name, "22/tcp"});
    bench::engine_or_die({"inspect", name});
    bench::engine_or_die({"inspect", "--format", "{{.State.Status}}", name});
    raw();
    if (raw_images.size() > 1) remove_image(raw_images[raw_images.size() - 2]);
  };
  const bench::Pair p = bench::side_by_side(rounds, ours, raw);
  const bench::Pair q = bench::side_by_side(rounds, ours, raw_with_queries);

  bench::engine_or_die({"rm", "-f", "-t", "0", name});
  bench::engine_or_die({"volume", "rm", "-f", "dorvex-halvik-home-" + name, "dorvex-halvik-sshkeys-" + name});
  for (const auto& image : raw_images) remove_image(image);
  std::printf("| add_shared_folder (ms) | raw recreation (ms) | ratio | add_shared_folder (ms) | raw + queries (ms) | ratio |\n");
  std::printf("|---|---|---|---|---|---|\n");
  std::printf("| %.0f | %.0f | %.2f | %.0f | %.0f | %.2f |\n", p.a_ms, p.b_ms, p.a_ms / p.b_ms, q.a_ms, q.b_ms,
              q.a_ms / q.b_ms);
  std::printf("\npeak RSS of the benchmark process: %.1f MiB\n", bench::peak_rss_mib());
  return 0;
}
