#pragma once

#include <functional>
#include <optional>
#include <string>

#include "docker/runtime.h"

namespace dorvex {

// What is installed, found out once per process.
struct InstallDetection {
  bool docker_desktop_installed = false;
  bool docker_cli_found = false;
  bool docker_cli_is_podman = false;
  bool podman_cli_found = false;
};

// Computes all four flags, without short-cuts.
InstallDetection detect_installations();
// Podman exactly when Docker Desktop is absent, the docker CLI is absent or
// is really Podman, and a Podman CLI is found; Docker otherwise.
Runtime choose_runtime(const InstallDetection& d);
// The same rule, where an engine that answers wins on a machine whose
// engines run on the machine itself (Linux): when the rule gives a genuine
// docker CLI whose engine does not answer (its daemon is down, or its
// socket refuses this user) and Podman is found and answers, Podman.
// `answers` is asked only in that case, Docker first.
Runtime choose_runtime(const InstallDetection& d, bool prefer_answering,
                       const std::function<bool(Runtime)>& answers);
// Whether the engine answers, as the choice asks it: Docker by one
// attempt, Podman by its whole probe.
bool answers_for_choice(Runtime r);
// The process's choice: the rule above with the engines asked so.
Runtime choose_runtime();

// The once-cells: filled on first read (readers arriving meanwhile wait),
// never changed afterwards.
const InstallDetection& installation_detection();
Runtime chosen_runtime();

bool docker_cli_is_podman();
bool cli_installed(Runtime r);

// The IDE's executable, when one is found.
std::optional<std::string> find_kiro_exe();
// The first line that `where` prints for the name (no PATH step).
std::optional<std::string> where_first_line(const std::string& name);

}  // namespace dorvex
