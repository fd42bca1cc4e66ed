/*
 * Gathers what is known about the container engine, the saved state and the SSH tools into one
 * report, and turns that report into JSON. The shorter overloads fill in the facts of this process
 * and machine, then call the full one, which takes them as arguments.
 */
#include "installer/preflight.h"

#include "detect.h"
#include "state.h"

namespace dorvex {

nlohmann::ordered_json to_json(const PreflightResult& r) {
  nlohmann::ordered_json j;
  // Both branches are wrapped as JSON because the conditional needs one common type. ordered_json
  // keeps insertion order, so the order of these lines is the order of the keys.
  j["docker"] = r.docker ? nlohmann::ordered_json(*r.docker) : nlohmann::ordered_json(nullptr);
  j["docker_installed"] = r.docker_installed;
  j["runtime"] = r.runtime;
  j["ssh_keygen"] = r.ssh_keygen;
  j["runtime_skipped"] = r.runtime_skipped;
  j["ssh_client_installable"] = r.ssh_client_installable;
  j["docker_desktop"] = r.docker_desktop;
  j["engine_refused"] = r.engine_refused;
  return j;
}

Result<PreflightResult> preflight(const AppHandle& app, const EngineFacts& facts, const SshInstallFacts& ssh) {
  auto state = load_app_state(app);
  if (!state) return std::move(state).take_error();

  PreflightResult out;
  // Asked once and used twice, so the label and the refusal describe the same answer.
  const EngineAnswer answer = facts.answer();
  out.docker = answer.label;
  out.engine_refused = answer.refused;
  out.docker_installed = engine_installed(facts);
  out.runtime = facts.runtime() == Runtime::Podman ? "podman" : "docker";
  out.ssh_keygen = where_first_line("ssh-keygen").has_value();
  out.runtime_skipped = state->runtime_check_skipped;
  // Only whether a command can be had is kept; the command itself is dropped.
  out.ssh_client_installable = static_cast<bool>(ssh_client_install_command(ssh));
  out.docker_desktop = facts.docker_desktop_startable();
  return out;
}

Result<PreflightResult> preflight(const AppHandle& app, const EngineFacts& facts) {
  return preflight(app, facts, ssh_install_facts());
}

Result<PreflightResult> preflight(const AppHandle& app) { return preflight(app, process_engine_facts()); }

}  // namespace dorvex
