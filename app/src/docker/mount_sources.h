#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "state_types.h"

namespace dorvex {

// The host folders of a container's shares as they are before it is made:
// the engine resolves each folder again when the container starts, so one
// replaced on the way (by a link, say) would be mounted in its place.
// Folders that cannot be read now are left out (the engine makes a missing
// one itself).
class MountSources {
 public:
  explicit MountSources(const std::vector<SharedFolder>& mounts);
  // The first share whose folder is no longer the one read before (gone, or
  // another file now); none when every one still is.
  std::optional<SharedFolder> moved() const;

 private:
  std::vector<std::pair<SharedFolder, platform::FileIdentity>> read_;
};

// The failure of a recreation whose new container found `moved` replaced;
// `left_stopped`: the old container, back under its name, was not started
// again because it mounts that folder too.
std::string moved_source_message(const SharedFolder& moved, bool left_stopped);

}  // namespace dorvex
