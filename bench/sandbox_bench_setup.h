#pragma once

#include <cstdlib>
#include <iostream>

#include "docker/sandbox_create.h"
#include "support/fake_host.h"
#include "support/home_dir.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace dorvex::bench {

// What a benchmark of the sandbox commands runs in: Podman as the only
// engine, a fresh home and data folder, and the sandbox image present and
// current before anything is timed (the process exits when it cannot be).
struct SandboxBenchSetup {
  platform::ScopedHost host{testing::linux_host_with_engines(std::nullopt, "/usr/bin/podman")};
  testing::FakeHome home;
  testing::TempDir data{"bench-data"};
  testing::TestApp app{data.path(), DORVEX_RESOURCE_DIR};

  SandboxBenchSetup() {
    if (Status s = ensure_sandbox_image(app); !s) {
      std::cerr << s.error() << "\n";
      std::exit(1);
    }
  }
};

}  // namespace dorvex::bench
