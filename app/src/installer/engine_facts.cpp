/*
 * Answers questions about the engine by forwarding to the process-wide detection, runtime choice
 * and probe functions, and decides from a detection and a runtime whether that engine is
 * installed. The adapter class has no fields of its own, so one shared constant object is enough.
 */
#include "installer/engine_facts.h"

#include "docker/probe.h"
#include "platform/host.h"
#include "platform/prerequisites.h"

namespace dorvex {
namespace {

class ProcessEngineFacts final : public EngineFacts {
 public:
  const InstallDetection& detection() const override { return installation_detection(); }
  Runtime runtime() const override { return chosen_runtime(); }
  std::optional<std::string> label() const override { return runtime_label(); }
  EngineAnswer answer() const override { return runtime_answer(); }
  bool docker_desktop_startable() const override {
    return platform::host().exists(platform::docker_desktop_launcher());
  }
};

}  // namespace

const EngineFacts& process_engine_facts() {
  static const ProcessEngineFacts facts;
  return facts;
}

bool engine_installed(const InstallDetection& d, Runtime r) {
  if (r == Runtime::Podman) return d.podman_cli_found;
  // A docker command that is really Podman does not count: without Docker Desktop, such a machine
  // has no Docker.
  return d.docker_desktop_installed || (d.docker_cli_found && !d.docker_cli_is_podman);
}

bool engine_installed(const EngineFacts& facts) { return engine_installed(facts.detection(), facts.runtime()); }

}  // namespace dorvex
