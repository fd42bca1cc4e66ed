#pragma once

#include <optional>
#include <string>

#include "detect.h"
#include "docker/probe.h"
#include "docker/runtime.h"

namespace dorvex {

// What the prerequisite commands know of the engine: the installation
// detection and runtime choice (fixed once per process) and the engine's
// label from a fresh probe. Read only when a command gets to the step that
// needs them. Tests supply facts of their own.
class EngineFacts {
 public:
  virtual ~EngineFacts() = default;
  virtual const InstallDetection& detection() const = 0;
  virtual Runtime runtime() const = 0;
  // "Docker"/"Podman" with the server version; none when the engine does
  // not answer.
  virtual std::optional<std::string> label() const = 0;
  // The label and, when there is none, whether the engine's socket refused
  // this user: one probe.
  virtual EngineAnswer answer() const { return {label(), false}; }
  // Whether the Docker Desktop program that the engine start opens is on
  // this machine.
  virtual bool docker_desktop_startable() const = 0;
};

// The process's own facts: the once-per-process cells and runtime_label.
const EngineFacts& process_engine_facts();

// Whether the chosen engine is installed at all: for Podman its CLI is
// found; for Docker, Docker Desktop is installed, or a docker CLI that is
// not really Podman is found.
bool engine_installed(const InstallDetection& d, Runtime r);
bool engine_installed(const EngineFacts& facts);

}  // namespace dorvex
