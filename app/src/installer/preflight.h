#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "common/result.h"
#include "installer/engine_facts.h"
#include "installer/ssh_client_install.h"

namespace dorvex {

// The prerequisite report the page draws its prerequisite card from.
struct PreflightResult {
  std::optional<std::string> docker;  // the engine label; none when it does not answer
  bool docker_installed = false;
  std::string runtime;  // "docker" or "podman"
  bool ssh_keygen = false;
  bool runtime_skipped = false;
  // Whether install_ssh_keygen_now has what it needs here (Windows, or
  // apt-get with the rights to run it), so the page offers the install.
  bool ssh_client_installable = false;
  // Whether the Docker Desktop program that the engine start opens is here,
  // so the page offers to open it.
  bool docker_desktop = false;
  // The engine's socket refused this user (Docker, a user outside its group).
  bool engine_refused = false;
};

// Keys in the record's order; `docker` null when none.
nlohmann::ordered_json to_json(const PreflightResult& r);

// Only looks: reads the state file (a read or parse error fails before any
// probe), probes the engine, reads the installation facts and looks for
// ssh-keygen, in that order.
Result<PreflightResult> preflight(const AppHandle& app, const EngineFacts& facts, const SshInstallFacts& ssh);
Result<PreflightResult> preflight(const AppHandle& app, const EngineFacts& facts);
Result<PreflightResult> preflight(const AppHandle& app);

}  // namespace dorvex
