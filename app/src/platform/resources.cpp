#include "platform/resources.h"

#include "platform/fs.h"

namespace dorvex::platform {

std::optional<std::filesystem::path> find_resource_dir(const std::filesystem::path& exe_dir) {
  const std::filesystem::path candidates[] = {
      exe_dir,
      exe_dir.parent_path() / "share" / "dorvex-halvik-sandbox",
  };
  for (const auto& dir : candidates) {
    if (is_existing_file(dir / "Dockerfile")) return dir;
  }
  return std::nullopt;
}

}  // namespace dorvex::platform
