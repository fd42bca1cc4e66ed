#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "docker/heal_flatten.h"

namespace dorvex {

// Every container of the engine as inspect objects, with the facts of the
// image that the container named `name` runs, read in two queries: the
// listing gives each container's ID and image, one inspect asks for all the
// containers and that image. The image is none when the answer does not hold
// the very image the container runs (its reference has moved meanwhile, or
// the container is not there); the caller then reads it by ID. An error as
// inspect_all_containers() gives one.
struct ContainersAndImage {
  std::vector<nlohmann::json> containers;
  std::optional<ImageFacts> image;
};
Result<ContainersAndImage> inspect_all_containers_and_image_of(const std::string& name);

}  // namespace dorvex
