// Each kind of recreation of a running sandbox, the program's call
// in-process against the engine's own work for the same outcome, run
// directly through the process layer, side by side in one run:
//   share addition   add_shared_folder (commit path)
//   share removal    remove_shared_folder
//   heal             heal_sandbox of a running sandbox (commit path)
//   flat image       add_shared_folder on a sandbox whose image is one
//                    imported layer (commit path)
//   flatten          add_shared_folder on a sandbox whose image is
//                    kMaxHealLayers deep (export piped into import)
// The raw side of each: the recreation's steps, `inspect` of its sandbox,
// `commit` (for the flatten `export` piped into `import` with the image's
// settings as changes), `rename` aside, `create` of a twin made as the
// program makes a sandbox (sandbox_create_args: the same volumes, network
// and port, the shares the outcome has), `stop` of the one aside (its port
// must be free) and `start` of the twin. The removal of the one aside comes
// after the timed run. The calls of the program's own checks (the ACLs'
// read, the image's, every container's for an addition or a heal) are
// timed on their own just before.
//
// Both sides have sandboxes of their own, made alike (the sandbox image,
// a network of their own, started) and answering on their SSH port before
// each timed run. The first three kinds recreate one sandbox per side
// round after round (a share added, removed, then a heal: each round both
// start with no share at the same depth); the last two get fresh sandboxes
// every round, made before the timed runs. The flat image is an export of
// the sandbox image piped into an import, the deep one the flat image with
// one COPY per further layer, both made once per run before anything is
// timed.
// One warm-up round of the first three kinds, then `rounds` warm and
// `rounds` cold rounds, alternately (the flatten's at most 3, warm: it pipes
// the whole file system and is the longest); the sides alternate which goes
// first. Wall time and CPU time of the
// process tree (this process and the engine commands it reaped: not a
// daemon's, nor Podman's conmon), medians.
//
// Usage: recreation_bench [rounds]   inside tests/e2e/run-engine
// podman|docker, as root, with CONTAINERS_CONF set.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "async/after_answer.h"
#include "async/runtime.h"
#include "bench_common.h"
#include "docker/container.h"
#include "docker/heal_flatten.h"
#include "docker/recent_answers.h"
#include "docker/recreate.h"
#include "docker/root_acls.h"
#include "docker/sandbox_network.h"
#include "docker/sandbox_security.h"
#include "docker/shared_folders.h"
#include "docker/ssh_port.h"
#include "platform/process.h"
#include "sandbox_bench_setup.h"
#include "support/temp_dir.h"

using namespace dorvex;
using clk = std::chrono::steady_clock;

namespace {

std::string engine_program;
bool engine_is_docker = false;

// `rm -f` of a container: Podman stops it first (at once with `-t 0`), the
// docker CLI kills it and has no such option.
std::vector<std::string> rm_args(const std::string& container) {
  if (engine_is_docker) return {"rm", "-f", container};
  return {"rm", "-f", "-t", "0", container};
}

// What the run has made so far, removed when it stops on a failure.
void clean_up_after_failure();

RunResult raw_run(const std::vector<std::string>& args) {
  EngineCommand cmd;
  cmd.program = engine_program;
  cmd.args = args;
  return run_engine_command(cmd, {});
}

std::string raw_or_die(const std::vector<std::string>& args) {
  const RunResult r = raw_run(args);
  if (!r || !r.output().success()) {
    std::cerr << engine_program;
    for (const auto& a : args) std::cerr << " " << a;
    std::cerr << " failed: " << (r ? r.output().err : r.error().message) << "\n";
    clean_up_after_failure();
    std::exit(1);
  }
  return r.output().out;
}

// Clean-up, whose failures are no concern of the figures.
void raw_quiet(const std::vector<std::string>& args) { (void)raw_run(args); }

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

template <typename R>
void or_die(const R& r, const std::string& what) {
  if (!r) {
    std::cerr << what << ": " << r.error() << "\n";
    clean_up_after_failure();
    std::exit(1);
  }
}

using bench::Cost;
using bench::measure;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Samples {
  std::vector<double> wall, cpu, own_cpu, raw_wall, raw_cpu, checks_cpu, with_checks_cpu, after_wall;
};

std::size_t image_layers(const std::string& image) {
  const auto facts = image_facts_from_inspect(raw_or_die({"image", "inspect", image}));
  if (!facts) {
    std::cerr << image << ": no layers in its inspect\n";
    clean_up_after_failure();
    std::exit(1);
  }
  return facts->layers;
}

nlohmann::json image_config(const std::string& image) {
  const auto facts = image_facts_from_inspect(raw_or_die({"image", "inspect", image}));
  if (!facts) {
    std::cerr << image << ": no settings in its inspect\n";
    clean_up_after_failure();
    std::exit(1);
  }
  return facts->config;
}

// The `--change` arguments that carry an image's settings into an import,
// as the program's flatten writes them.
std::vector<std::string> change_args(const std::string& image) {
  auto changes = import_changes(own_image_config(image_config(image)));
  or_die(changes, "changes of " + image);
  std::vector<std::string> out;
  for (const auto& c : *changes) out.insert(out.end(), {"--change", c});
  return out;
}

void pipe_or_die(const std::vector<std::string>& writer, const std::vector<std::string>& reader) {
  EngineCommand w, r;
  w.program = r.program = engine_program;
  w.args = writer;
  r.args = reader;
  const PipeResults p = run_engine_pipe(w, r);
  for (const RunResult* res : {&p.writer, &p.reader}) {
    if (!*res || !res->output().success()) {
      std::cerr << "export | import failed: " << (*res ? res->output().err : res->error().message) << "\n";
      clean_up_after_failure();
      std::exit(1);
    }
  }
}

// Everything a run makes, removed at its end (containers first, then the
// images newest first, so that no image is another's parent when it goes).
struct Made;
std::vector<Made*> live_sets;
// The images made for the run as a whole (the flat and the deep one), by
// name; a sandbox's images are in its own set.
std::vector<std::string> run_images;
// Whether the sandbox image goes too: the run made it.
bool run_made_sandbox_image = false;

struct Made {
  std::vector<std::string> containers, volumes, networks, images;

  Made() { live_sets.push_back(this); }
  ~Made() { live_sets.erase(std::remove(live_sets.begin(), live_sets.end(), this), live_sets.end()); }
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;

  void sandbox(const std::string& name, const std::string& network) {
    containers.push_back(name);
    const SandboxVolumes v = template_volumes(name);
    volumes.insert(volumes.end(), {v.home, v.host_keys});
    networks.push_back(network);
  }
  // The image a container runs now, by ID.
  void image_of(const std::string& container) {
    images.push_back(trimmed(raw_or_die({"inspect", "--format", "{{.Image}}", container})));
  }
  void remove_containers() {
    for (const auto& c : containers) raw_quiet(rm_args(c));
    containers.clear();
  }
  void remove_all() {
    remove_containers();
    for (auto it = images.rbegin(); it != images.rend(); ++it) raw_quiet({"rmi", *it});
    images.clear();
    if (!volumes.empty()) {
      std::vector<std::string> args = {"volume", "rm", "-f"};
      args.insert(args.end(), volumes.begin(), volumes.end());
      raw_quiet(args);
      volumes.clear();
    }
    for (const auto& n : networks) raw_quiet({"network", "rm", n});
    networks.clear();
  }
};

void clean_up_after_failure() {
  static bool once = false;
  if (once) return;
  once = true;
  // The newest first: a sandbox's images are children of the run's.
  for (auto it = live_sets.rbegin(); it != live_sets.rend(); ++it) (*it)->remove_all();
  for (auto it = run_images.rbegin(); it != run_images.rend(); ++it) raw_quiet({"rmi", *it});
  if (run_made_sandbox_image) raw_quiet({"rmi", kSandboxImage});
}

// A sandbox as the program makes one, started: its own network, a port of
// its own, the template's volumes.
struct Sandbox {
  std::string name;
  std::string network;
  std::uint16_t port = 0;
};

Sandbox make_sandbox(Made& made, const std::string& name, const std::string& image) {
  auto network = make_sandbox_network(name);
  or_die(network, "network of " + name);
  made.sandbox(name, network->name);
  auto port = pick_sandbox_port(name);
  or_die(port, "port of " + name);
  or_die(create_sandbox_container(name, image, {}, port->port(), std::nullopt, {}, network->name), "create " + name);
  raw_or_die({"start", name});
  return {name, network->name, port->port()};
}

// Until the sandbox's SSH server greets on its port: before it, the
// entrypoint (PID 1, making the host keys on a first start) ignores the
// stop's SIGTERM, and the stop would wait out the engine's 10 s.
void wait_ready(std::uint16_t port) {
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
  for (int i = 0; i < 600; ++i) {
    auto greeting = tcp_read_greeting(at, std::chrono::seconds(2));
    if (greeting && greeting->rfind("SSH-", 0) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::cerr << "no SSH server on port " << port << "\n";
  clean_up_after_failure();
  std::exit(1);
}

// The raw side's sandbox: each recreation makes the next twin, on the
// first one's volumes, network and port.
struct Twin {
  Sandbox first;
  std::string current;
  std::string image;  // the one `current` runs
  int generation = 0;
};

bool filter_readable = true;

// The timed raw recreation; the predecessor goes afterwards (untimed).
void raw_recreate(Made& made, Twin& twin, const std::vector<SharedFolder>& folders,
                  const std::vector<std::string>* flatten_changes) {
  const std::string next = twin.first.name + "-g" + std::to_string(++twin.generation);
  const std::string image = "dorvex-bench-raw:" + next;
  // The one read that gives the shares, the port and the state.
  (void)raw_or_die({"inspect", twin.current});
  if (flatten_changes) {
    std::vector<std::string> import = {"import"};
    import.insert(import.end(), flatten_changes->begin(), flatten_changes->end());
    import.insert(import.end(), {"-", image});
    made.images.push_back(image);
    pipe_or_die({"export", twin.current}, import);
  } else {
    made.images.push_back(image);
    raw_or_die({"commit", twin.current, image});
  }
  twin.image = image;
  // Aside under a backup name, which the roll-back needs.
  const std::string aside = twin.current + "-aside";
  made.containers.push_back(aside);
  raw_or_die({"rename", twin.current, aside});
  made.containers.erase(std::remove(made.containers.begin(), made.containers.end(), twin.current),
                        made.containers.end());
  made.containers.push_back(next);
  raw_or_die(sandbox_create_args(next, image, folders, twin.first.port, template_volumes(twin.first.name), {},
                                 twin.first.network, filter_readable));
  raw_or_die({"stop", aside});
  raw_or_die({"start", next});
}

// The engine calls of the program's own checks, on the raw side's sandbox
// before its recreation, timed on their own: the reading of every container
// with the image the sandbox runs (a share addition, to keep the folder
// apart from other sandboxes' shares; a heal, to keep the port apart from
// other containers' ports), or that image alone (a removal, whose read of
// the sandbox is one of the steps already), and the read of the root file
// system's ACLs.
void raw_checks(const Twin& twin, bool every_container) {
  if (every_container) {
    const std::string listing = raw_or_die({"ps", "-a", "--no-trunc", "--format", "{{.ID}}|{{.Names}}|{{.Image}}"});
    std::vector<std::string> args = {"inspect"};
    std::string image;
    std::size_t at = 0;
    while (at < listing.size()) {
      std::size_t end = listing.find('\n', at);
      if (end == std::string::npos) end = listing.size();
      const std::string line = listing.substr(at, end - at);
      at = end + 1;
      const std::size_t bar = line.find('|'), bar2 = line.find('|', bar + 1);
      if (bar == std::string::npos || bar2 == std::string::npos) continue;
      args.push_back(line.substr(0, bar));
      if (line.substr(bar + 1, bar2 - bar - 1) == twin.current) image = line.substr(bar2 + 1);
    }
    args.push_back(image);
    (void)raw_run(args);
  } else {
    (void)raw_run({"image", "inspect", twin.image});
  }
  (void)raw_run(read_root_acls_args(twin.current));
}

void drop_predecessor(Made& made, Twin& twin) {
  const std::string aside = twin.current + "-aside";
  raw_quiet(rm_args(aside));
  made.containers.erase(std::remove(made.containers.begin(), made.containers.end(), aside), made.containers.end());
  twin.current = twin.first.name + "-g" + std::to_string(twin.generation);
}

// A one-layer image of the sandbox image's file system and settings.
void make_flat_image(const std::string& source, const std::string& flat) {
  Made made;
  made.containers.push_back(source);
  raw_or_die({"create", "--name", source, kSandboxImage});
  run_images.push_back(flat);
  std::vector<std::string> import = {"import"};
  for (auto& c : change_args(kSandboxImage)) import.push_back(std::move(c));
  import.insert(import.end(), {"-", flat});
  pipe_or_die({"export", source}, import);
  made.remove_containers();
}

// The flat image with one small file per further layer, kMaxHealLayers deep.
void make_deep_image(const std::string& flat, const std::string& deep) {
  const testing::TempDir context("bench-deep");
  std::ofstream file(context / "Containerfile");
  file << "FROM " << flat << "\n";
  for (std::size_t i = 1; i < kMaxHealLayers; ++i) {
    const std::string layer = "layer" + std::to_string(i);
    std::ofstream(context / layer) << i << "\n";
    file << "COPY " << layer << " /var/tmp/dorvex-bench-layers/" << layer << "\n";
  }
  file.close();
  run_images.push_back(deep);
  raw_or_die({"build", "-q", "-t", deep, "-f", (context / "Containerfile").string(), context.path().string()});
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const bench::BenchEngine engine = bench::engine_of_run();
  engine_program = engine.program;
  engine_is_docker = engine.docker;
  // The sandbox image goes at the end when this run made it.
  run_made_sandbox_image = !raw_run({"image", "inspect", kSandboxImage}).output().success();
  bench::SandboxBenchSetup setup(engine);
  auto& app = setup.app;
  filter_readable = engine_reads_host_filter();
  testing::TempDir folders("bench-recreation");
  const std::filesystem::path ours_dir = folders / "ours", raw_dir = folders / "raw";
  std::filesystem::create_directories(ours_dir);
  std::filesystem::create_directories(raw_dir);
  // The fresh sandboxes' shares: folders of their own, so that no check
  // finds one shared into another sandbox.
  const std::map<std::string, std::filesystem::path> fresh_dirs = {{"flat image", folders / "ours-flat"},
                                                                   {"flatten", folders / "ours-deep"}};
  for (const auto& [kind, dir] : fresh_dirs) std::filesystem::create_directories(dir);
  const std::string mount_point = "/srv/bench-share";
  const std::vector<SharedFolder> raw_share = {{raw_dir.string(), mount_point}};

  const std::string prefix = "bench-rec-" + std::to_string(::getpid());
  Made made;
  const std::string flat = "dorvex-bench-flat:" + std::to_string(::getpid());
  const std::string deep = "dorvex-bench-deep:" + std::to_string(::getpid());
  const auto setup_t0 = clk::now();
  make_flat_image(prefix + "-flatsource", flat);
  make_deep_image(flat, deep);
  const double images_s = std::chrono::duration<double>(clk::now() - setup_t0).count();
  const std::size_t base_layers = image_layers(kSandboxImage), flat_layers = image_layers(flat),
                    deep_layers = image_layers(deep);
  if (flat_layers != 1 || deep_layers != kMaxHealLayers) {
    std::cerr << "flat image " << flat_layers << " layers, deep image " << deep_layers << "; want 1 and "
              << kMaxHealLayers << "\n";
    clean_up_after_failure();
    return 1;
  }
  const std::vector<std::string> deep_changes = change_args(deep);

  // The sandboxes the first three kinds recreate round after round.
  const Sandbox ours = make_sandbox(made, prefix + "-p", kSandboxImage);
  Twin twin{make_sandbox(made, prefix + "-r", kSandboxImage), prefix + "-r", kSandboxImage};

  const std::vector<std::string> kinds = {"share addition", "share removal", "heal", "flat image", "flatten"};
  // The flatten's rounds are the longest (the whole file system goes
  // through the pipe): fewer of them keep the run short.
  const int flatten_rounds = std::min(rounds, 3);
  // Warm rounds and cold ones, alternately: a cold call finds nothing kept
  // (as in a new process; the runtime choice, made once per process, is
  // not repeated), and its raw side adds the probe's one version query.
  std::map<std::string, Samples> warm, cold;
  const auto run_start = clk::now();
  for (int round = -1; round < 2 * rounds; ++round) {
    int pair = 0;
    const bool is_cold = round % 2 == 1;
    std::map<std::string, Samples>& table = is_cold ? cold : warm;
    const auto side_by_side = [&](const std::string& kind, const std::function<void()>& program,
                                  const std::function<void()>& checks, const std::function<void()>& raw) {
      // As a command runs it: the program's side is timed up to its answer;
      // the clean-up it leaves for after the answer is timed on its own.
      Cost a, b, c, after;
      const auto answered = [&] {
        AfterAnswer later;
        if (is_cold) forget_recent_answers();
        a = measure(program);
        after = measure([&] { later.run(); });
      };
      const auto raw_side = [&] {
        c = measure(checks);
        b = measure([&] {
          if (is_cold) (void)raw_run({"version", "--format", "{{.Server.Version}}"});
          raw();
        });
      };
      if ((round + pair++) % 2 == 0) {
        answered();
        raw_side();
      } else {
        raw_side();
        answered();
      }
      if (round < 0) return;
      Samples& s = table[kind];
      s.after_wall.push_back(after.wall_ms);
      s.wall.push_back(a.wall_ms);
      s.cpu.push_back(a.cpu_ms);
      s.own_cpu.push_back(a.own_cpu_ms);
      s.raw_wall.push_back(b.wall_ms);
      s.raw_cpu.push_back(b.cpu_ms);
      s.checks_cpu.push_back(c.cpu_ms);
      s.with_checks_cpu.push_back(b.cpu_ms + c.cpu_ms);
    };
    // Fresh sandboxes of the flat and the deep image for this round, made
    // first so that their first start's key making is over by their turn.
    struct Fresh {
      std::string kind;
      const std::vector<std::string>* flatten_changes = nullptr;
      Made made;
      Sandbox one;
      std::optional<Twin> other;
    };
    std::list<Fresh> fresh;
    if (round >= 0) {
      for (const auto& [kind, image] : {std::pair<std::string, std::string>{"flat image", flat}, {"flatten", deep}}) {
        if (kind == "flatten" && (is_cold || round / 2 >= flatten_rounds)) continue;
        const std::string tag = prefix + (kind == "flatten" ? "-d" : "-f") + std::to_string(round + 1);
        Fresh& f = fresh.emplace_back();
        f.kind = kind;
        if (kind == "flatten") f.flatten_changes = &deep_changes;
        f.one = make_sandbox(f.made, tag + "p", image);
        f.other = Twin{make_sandbox(f.made, tag + "r", image), tag + "r", image};
      }
    }
    // Both start each kind from a running sandbox that answers.
    const auto ready = [&] {
      wait_ready(*container_ssh_port(ours.name));
      wait_ready(twin.first.port);
    };
    ready();
    side_by_side(
        "share addition",
        [&] { or_die(add_shared_folder(app, ours.name, ours_dir.string(), mount_point), "add_shared_folder"); },
        [&] { raw_checks(twin, true); }, [&] { raw_recreate(made, twin, raw_share, nullptr); });
    made.image_of(ours.name);
    drop_predecessor(made, twin);
    ready();
    side_by_side(
        "share removal", [&] { or_die(remove_shared_folder(app, ours.name, mount_point), "remove_shared_folder"); },
        [&] { raw_checks(twin, false); }, [&] { raw_recreate(made, twin, {}, nullptr); });
    made.image_of(ours.name);
    drop_predecessor(made, twin);
    ready();
    side_by_side(
        "heal", [&] { or_die(heal_sandbox(ours.name), "heal_sandbox"); }, [&] { raw_checks(twin, true); },
        [&] { raw_recreate(made, twin, {}, nullptr); });
    made.image_of(ours.name);
    drop_predecessor(made, twin);

    for (Fresh& f : fresh) {
      wait_ready(f.one.port);
      wait_ready(f.other->first.port);
      side_by_side(
          f.kind,
          [&] {
            or_die(add_shared_folder(app, f.one.name, fresh_dirs.at(f.kind).string(), mount_point),
                   "add_shared_folder");
          },
          [&] { raw_checks(*f.other, true); }, [&] { raw_recreate(f.made, *f.other, raw_share, f.flatten_changes); });
      f.made.image_of(f.one.name);
      f.made.remove_all();
    }
  }
  const double run_s = std::chrono::duration<double>(clk::now() - run_start).count();
  made.remove_all();
  raw_quiet({"rmi", deep});
  raw_quiet({"rmi", flat});
  if (run_made_sandbox_image) raw_quiet({"rmi", kSandboxImage});

  std::printf("%s, %d warm and %d cold rounds (the flatten %d, warm) after one warm-up round of the first three, "
              "medians; "
              "sandbox image %zu layers, flat %zu, deep %zu\n",
              engine.docker ? "Docker" : "Podman", rounds, rounds, flatten_rounds, base_layers, flat_layers,
              deep_layers);
  std::printf("flat and deep images made in %.1f s; the rounds took %.1f s\n\n", images_s, run_s);
  std::printf("| kind | program (ms) | raw (ms) | ratio | program CPU (ms) | raw CPU (ms) | CPU ratio | "
              "checks' CPU (ms) | CPU ratio, raw with checks | of it in-process (ms) | after the answer (ms) |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& [name, table] : {std::pair<std::string, std::map<std::string, Samples>*>{"", &warm}, {"cold ", &cold}})
  for (const auto& kind : kinds) {
    if (!table->count(kind)) continue;
    const Samples& s = table->at(kind);
    const std::string label = name + kind;
    std::printf("| %s | %.0f | %.0f | %.2f | %.0f | %.0f | %.2f | %.0f | %.2f | %.0f | %.0f |\n", label.c_str(),
                median(s.wall), median(s.raw_wall), median(s.wall) / median(s.raw_wall), median(s.cpu),
                median(s.raw_cpu), median(s.cpu) / median(s.raw_cpu), median(s.checks_cpu),
                median(s.cpu) / median(s.with_checks_cpu), median(s.own_cpu), median(s.after_wall));
  }
  std::printf("\npeak RSS of the benchmark process: %.1f MiB\n", bench::peak_rss_mib());
  return 0;
}
