#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "docker/heal_flatten.h"
#include "state_types.h"

namespace dorvex {

// A container's published ports and mounts are fixed when it is made, so a
// sandbox that needs another SSH port or other shared folders gets a new
// container: its file system is committed to a heal image, the old
// container moves aside under "{name}-preheal-{time}", a new one is created
// from the image (with the old container's two volumes) and started, and
// the backup is removed. A failing create or start puts the old container
// back under its name, running again if it ran; so does a start after which
// a share's host folder is another file than before the create (the engine
// resolves the folders again at the start). The sandbox is running
// afterwards even when it was stopped before.
//
// The CALLER holds the sandbox's lock (lock_sandbox) around a recreation;
// the recreation marks the name and its backup busy itself, and holds the
// sandbox's recreation lock, shared with other processes, throughout
// (docker/recreation_lock): a recreation that never ends is put right by
// docker/backup_recovery. The mounts are
// checked as data before any engine call; a container whose configuration
// cannot be read, or that is not the program's, is not recreated.
Status recreate_sandbox(const std::string& name, const std::vector<SharedFolder>& mounts, std::uint16_t port);

// Recreates with the port the container has now: its live mapping, else the
// one in its configuration (a container created and never started).
// `inspected` is the container's inspect object when the caller has read it
// already (under the sandbox's lock), `image` the facts of an image read with
// it (used when they are those of the image the container runs).
Status recreate_keeping_port(const std::string& name, const std::vector<SharedFolder>& mounts,
                             const nlohmann::json* inspected = nullptr, const ImageFacts* image = nullptr);

// Recreates on a freshly chosen port with the container's current shared
// folders and returns that port. Fails, changing nothing, when the
// container's mounts cannot be read.
Result<std::uint16_t> heal_sandbox(const std::string& name);

// Whether an engine's error text says the host port is taken.
bool is_port_conflict(std::string_view error_text);

// The host port configured for port 22 in one container's inspect object.
std::optional<std::uint16_t> inspect_ssh_host_port(const nlohmann::json& container);
// The one published now, which only a running container's object holds.
std::optional<std::uint16_t> inspect_live_ssh_port(const nlohmann::json& container);
// Whether the container may publish a port now: not when its object says it
// has exited or never started. The port query is asked only then.
bool may_publish_port(const nlohmann::json& container);

// The backup container's name for a recreation at `time_stamp`.
std::string preheal_name(const std::string& name, std::uint64_t time_stamp);

}  // namespace dorvex
