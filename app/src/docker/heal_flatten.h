#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace dorvex {

// Every commit stacks one more layer on the image a container runs, and the
// engines' storage refuses a chain past a fixed depth (about 125 layers,
// the sandbox image's own included). A recreation whose commit would make
// the heal image deeper than this lays the container's file system down as
// one layer instead.
inline constexpr std::size_t kMaxHealLayers = 64;

// What the recreation needs of the image a container runs: its depth and
// its configuration (the inspect object's "Config").
struct ImageFacts {
  std::size_t layers = 0;
  nlohmann::json config;
};
// From the engine's `image inspect` output (a JSON array); none when it
// gives no layer list.
std::optional<ImageFacts> image_facts_from_inspect(const std::string& inspect_output);

// The `import --change` values that give a flat image this configuration:
// its entrypoint, command, environment, user, working folder, exposed ports
// and labels. A value that a change line could not carry as it is (a quote,
// a backslash, a "$", a control character) is refused.
Result<std::vector<std::string>> import_changes(const nlohmann::json& config);

// Saves the container's file system as `image`: a commit, or, when the
// container's image is `kMaxHealLayers` deep already, an export to a private
// temporary folder imported again as one layer with the image's
// configuration. A failure leaves no image of this name and nothing in the
// folder; the container is untouched.
Status save_file_system(const std::string& name, const nlohmann::json& container, const std::string& image);

}  // namespace dorvex
