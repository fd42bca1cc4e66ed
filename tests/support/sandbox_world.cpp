/*
 * Builds JSON descriptions of an engine's containers, images and volumes, and reads names back out
 * of them. two_sandbox_world puts two sandbox_container results together and lists their volumes
 * by hand, so a changed stem has to be changed in both places.
 */
#include "support/sandbox_world.h"

namespace dorvex::testing {

using nlohmann::json;

json sandbox_container(bool running, int port, const std::string& volume_stem,
                       const std::vector<std::pair<std::string, std::string>>& binds) {
  // In these initializer lists, a list of pairs that each start with a string becomes a JSON
  // object, while a list of plain strings becomes an array.
  json mounts = json::array({
      {{"type", "volume"}, {"name", "dorvex-halvik-home-" + volume_stem}, {"destination", "/home/ubuntu"}},
      {{"type", "volume"}, {"name", "dorvex-halvik-sshkeys-" + volume_stem}, {"destination", "/etc/ssh/host_keys"}},
  });
  for (const auto& [source, destination] : binds) {
    mounts.push_back({{"type", "bind"}, {"source", source}, {"destination", destination}});
  }
  return {{"image", "dorvex-halvik:local"}, {"running", running}, {"started", true},
          {"labels", {{"us.brenmoor.dorvex", "1"}}}, {"port", port}, {"mounts", mounts}};
}

json two_sandbox_world(bool box_running) {
  json other = sandbox_container(true, 20002, "other");
  // Replaces the image set by sandbox_container; the same name has to stand in the images list
  // below.
  other["image"] = "dorvex-halvik-heal:other-5";
  return {{"containers", {{"box", sandbox_container(box_running, 20001, "first", {{"/src", "/work"}})},
                          {"other", other}}},
          {"images", {"dorvex-halvik:local", "dorvex-halvik-heal:box-1", "dorvex-halvik-heal:other-5"}},
          {"volumes", {"dorvex-halvik-home-first", "dorvex-halvik-sshkeys-first", "dorvex-halvik-home-other",
                       "dorvex-halvik-sshkeys-other"}},
          {"taken_ports", json::array()}};
}

std::vector<std::string> world_containers(const json& world) {
  std::vector<std::string> out;
  // A named copy, since items() only refers to its object. A world without the key gives an empty
  // object and so no names; the names come out sorted, "box" before "other".
  const json containers = world.value("containers", json::object());
  for (const auto& [name, c] : containers.items()) out.push_back(name);
  return out;
}

std::vector<std::string> world_list(const json& world, const char* key) {
  std::vector<std::string> out;
  const json values = world.value(key, json::array());
  for (const auto& v : values) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace dorvex::testing
