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
  std::string id;  // the inspect object's "Id", as a container's "Image" names it
  std::size_t layers = 0;
  nlohmann::json config;
};
// From the engine's `image inspect` output (a JSON array), or from one
// image's inspect object; none when it gives no layer list.
std::optional<ImageFacts> image_facts_from_inspect(const std::string& inspect_output);
std::optional<ImageFacts> image_facts_from_object(const nlohmann::json& image);

// The `import --change` values that give a flat image this configuration:
// its entrypoint, command, environment, user, working folder, exposed ports
// and labels. A value that a change line could not carry as it is (a quote,
// a backslash, a "$", a control character) is refused.
Result<std::vector<std::string>> import_changes(const nlohmann::json& config);

// The configuration an image has of its own, from the configuration of the
// image a sandbox runs: without what a committed container adds to it (the
// engines' HOSTNAME, container and TERM variables, the program's label),
// which earlier commits left there.
nlohmann::json own_image_config(const nlohmann::json& config);

// The `commit --change` arguments that give the committed image this own
// configuration back over the container's: its values, and, where the
// container's environment holds HOSTNAME (Podman writes it), HOSTNAME set to
// the name the new container takes: a commit cannot drop a variable, and
// Podman keeps the image's over the new container's own. Empty when a value
// cannot be carried: the commit then keeps the container's.
std::vector<std::string> commit_changes(const nlohmann::json& own_config, const nlohmann::json& container,
                                        const std::string& name);

// Saves the container's file system as `image`: a commit, or, when the
// container's image is `kMaxHealLayers` deep already, an export piped into
// an import as one layer with the image's configuration. A failure leaves
// no image of this name; the container is untouched. `known`: the facts of
// an image read already, used when they are those of the image the
// container runs (by ID); else the image is read.
Status save_file_system(const std::string& name, const nlohmann::json& container, const std::string& image,
                        const ImageFacts* known = nullptr);

}  // namespace dorvex
