#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"

namespace dorvex::testing {

// One command through the headless dispatch driver (a process of its own,
// so each call sees the runtime chosen afresh, as a new program would).
struct DriverAnswer {
  bool ok = false;
  nlohmann::ordered_json value;
  std::string error;
  std::vector<nlohmann::json> events;
  std::string raw;  // the answer line as written
  std::string diagnostics;  // what the driver wrote on stderr
};
DriverAnswer driver_call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                         const std::vector<std::string>& driver_args = {});
// Several calls sent together to one driver process, which runs them at
// once; the answers in the order of the calls (each with all the events).
std::vector<DriverAnswer> driver_calls(const std::vector<std::pair<std::string, nlohmann::json>>& calls,
                                       const std::vector<std::string>& driver_args = {});
// The same, with the driver started by a wrapper program: `wrapper` is
// its argument vector, the driver's path follows it.
DriverAnswer driver_call_via(const std::vector<std::string>& wrapper, const std::string& cmd,
                             const nlohmann::json& args = nlohmann::json::object());
// The driver's output for request lines given as they are (each one a line).
ProcessOutput driver_output(const std::string& request_lines);

// The engine CLI the end-to-end run goes through: "podman" or "docker".
std::string engine_cli();
// Runs that CLI directly, as a user would.
ProcessOutput engine(const std::vector<std::string>& args, const std::string& stdin_data = {});

// Removes a container at once (its process may ignore the polite stop
// signal), and its two sandbox volumes when `volumes`.
void remove_container(const std::string& name, bool volumes = false);

// The names of a sandbox's recreation backups in the engine.
std::vector<std::string> backups_of(const std::string& sandbox);

// Removes the heal images of a sandbox's recreations.
void remove_heal_images(const std::string& sandbox);

// `ssh <alias> <command>` with the written configuration of $HOME, as the
// IDE would run it; known hosts stay in that home folder.
ProcessOutput ssh_through_alias(const std::string& alias, const std::string& command);

// The same, tried once a second (30 times at most) until it succeeds: a
// sandbox just started may not have its SSH server listening yet.
ProcessOutput ssh_through_alias_when_up(const std::string& alias, const std::string& command);

// A name no other run uses.
std::string unique_name(const std::string& prefix);

inline constexpr const char* kBaseImage = "docker.io/library/debian:bookworm-slim";

}  // namespace dorvex::testing
