#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "docker/container.h"

namespace dorvex {

// A sandbox's two volumes are its own: the engines resolve a volume name
// by more than an exact match (Podman: a unique prefix, and its forced
// removal takes the containers that use the volume), and a rename keeps the
// volumes of the first name, so neither a creation nor a removal may go by
// the template names alone.

// The words of a failed reading of the engine's containers or volumes.
inline constexpr const char* kContainersUnreadable =
    "Không đọc được các container và volume của engine; không có gì thay đổi.";

// Every container of the engine (the program's or not), as inspect objects.
// An error when the listing or the inspect cannot be read.
Result<std::vector<nlohmann::json>> inspect_all_containers();
// The inspect objects of the containers of these IDs, in one call; one
// removed meanwhile is left out. An error when the engine cannot be read.
Result<std::vector<nlohmann::json>> inspect_containers_by_id(const std::vector<std::string>& ids);
// The objects of one inspect call with these arguments; one whose object is
// gone meanwhile is left out. An error when the engine cannot be read.
Result<std::vector<nlohmann::json>> inspect_objects(const std::vector<std::string>& args);

// How many of these containers mount each named volume.
std::map<std::string, int> volume_users(const std::vector<nlohmann::json>& containers);

// The volumes of a new sandbox: the template's names when no container
// mounts either (a volume left by an earlier sandbox of the name is reused),
// else "{template}.{n}" for the first n from 2 whose two volumes neither
// exist nor are mounted.
SandboxVolumes choose_volumes(const std::string& name, const std::set<std::string>& existing,
                              const std::map<std::string, int>& users);
// The same, read from the engine; with `containers`, those of one
// inspect_all_containers() already read.
Result<SandboxVolumes> free_volumes(const std::string& name);
Result<SandboxVolumes> free_volumes(const std::string& name, const std::vector<nlohmann::json>& containers);
// The same with the volumes in use already read (volume_users, or ContainerFacts).
Result<SandboxVolumes> free_volumes(const std::string& name, const std::map<std::string, int>& users);

// Best effort, after the sandbox's container is gone: removes each of the
// volumes that exists under exactly that name and that no container
// mounts, without --force (which on Podman would remove the containers
// that use it). Nothing goes when the engine cannot be read.
void remove_unused_volumes(const SandboxVolumes& volumes);

}  // namespace dorvex
