#pragma once

// A small stateful engine for the fake: containers, images and volumes in
// $FAKE_ENGINE_DIR/world.json, changed by the calls the way the real
// engine changes them, so that a test can fail one step of a multi-step
// change (by a scripted rule) and look at what is left.
//
// world.json:
//   {"containers": {"box": {"image": "...", "running": false,
//                           "labels": {"k": "v"}, "port": 20001,
//                           "mounts": [{"type": "volume", "name": "v", "destination": "/d"},
//                                      {"type": "bind", "source": "/s", "destination": "/d"}],
//                           "network": "n", "cap_drop": ["CAP", ...],
//                           "seccomp": {the filter it was created with}}},
//    "images": ["ref", ...], "volumes": ["name", ...],
//    "networks": {"n": {"labels": {"k": "v"}, "options": ["isolate=true"]}},
//                                     besides the engine's default network
//                                     ("podman", Docker's "bridge"), on
//                                     which a container without "network" is;
//                                     one in use is not removed
//    "image_layers": {"ref": n},      an image's depth (2 when absent); a
//                                     commit adds one, an import makes one
//    "image_config": {"ref": {...}},  an image's Config (an import's holds
//                                     its change lines as "Changes"; a
//                                     commit's is its image's with the
//                                     container's variables and labels and
//                                     then its change lines over it)
//    "taken_ports": [port, ...],      host ports other programs hold
//    "flavour": "podman" | "docker"}  whose quirks (below) it has; Podman when absent
//
// References resolve as both engines resolve them: a full ID, then an
// exact name, then a unique ID prefix (a container's "id", else one made
// from its name; a rename keeps it). A forced `rm` of a missing container
// succeeds. Podman resolves a volume name by a unique prefix too, and its
// `volume rm -f` removes the containers that use the volume; Docker takes
// exact volume names and refuses a volume in use. Docker's inspect names a
// container "/name".

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct WorldReply {
  int exit = 0;
  std::string out;
  std::string err;
};

// Applies one call to the world; `handled` is false for a call the world
// does not know (the scenario's default reply answers it).
WorldReply apply_to_world(nlohmann::json& world, const std::vector<std::string>& args, bool& handled);
