#pragma once

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "docker/sandbox_create.h"
#include "platform/process.h"
#include "support/fake_host.h"
#include "support/home_dir.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace dorvex::bench {

// The engine that tests/e2e/run-engine provides: the docker CLI on PATH
// (its private Docker Engine) when E2E_ENGINE is "docker", else Podman.
struct BenchEngine {
  bool docker = false;
  std::string program = "/usr/bin/podman";
};

inline BenchEngine engine_of_run() {
  const char* mode = std::getenv("E2E_ENGINE");
  if (!mode || std::string(mode) != "docker") return {};
  const char* path = std::getenv("PATH");
  const auto cli = find_in_path("docker", path ? path : "");
  if (!cli) {
    std::cerr << "E2E_ENGINE=docker, but no docker CLI on PATH\n";
    std::exit(1);
  }
  return {true, *cli};
}

// What a benchmark of the sandbox commands runs in: one engine only (Podman
// unless another is given), a fresh home and data folder, and the sandbox
// image present and current before anything is timed (the process exits
// when it cannot be).
struct SandboxBenchSetup {
  platform::ScopedHost host;
  testing::FakeHome home;
  testing::TempDir data{"bench-data"};
  testing::TestApp app{data.path(), DORVEX_RESOURCE_DIR};

  SandboxBenchSetup() : SandboxBenchSetup(BenchEngine{}) {}

  explicit SandboxBenchSetup(const BenchEngine& engine)
      : host{testing::linux_host_with_engines(engine.docker ? std::optional<std::string>(engine.program) : std::nullopt,
                                              engine.docker ? std::nullopt : std::optional<std::string>(engine.program))} {
    if (Status s = ensure_sandbox_image(app); !s) {
      std::cerr << s.error() << "\n";
      std::exit(1);
    }
  }
};

}  // namespace dorvex::bench
