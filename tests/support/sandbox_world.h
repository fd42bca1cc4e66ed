#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dorvex::testing {

// Worlds of the stateful fake engine (fake_engine/world.h) for the
// sandbox commands' tests.

// A sandbox container as the program makes it, on `port`, mounting the two
// volumes of `volume_stem` (the name it was first created under) and the
// given bind mounts.
nlohmann::json sandbox_container(bool running, int port, const std::string& volume_stem,
                                 const std::vector<std::pair<std::string, std::string>>& binds = {});

// A world with "box" (volumes of "first", one shared folder), another
// sandbox "other" running from a heal image, an old heal image of "box"
// that nothing uses, and the sandbox image.
nlohmann::json two_sandbox_world(bool box_running);

// The names of the world's containers, images and volumes.
std::vector<std::string> world_containers(const nlohmann::json& world);
std::vector<std::string> world_list(const nlohmann::json& world, const char* key);

}  // namespace dorvex::testing
