/*
 * Picks the folder by probing two candidates for a Dockerfile, the executable's own folder first.
 */
#include "platform/resources.h"

#include "platform/fs.h"

namespace dorvex::platform {

std::filesystem::path find_resource_dir(const std::filesystem::path& exe_dir) {
  const std::filesystem::path installed = exe_dir.parent_path() / "share" / "dorvex-halvik-sandbox";
  for (const auto& dir : {exe_dir, installed}) {
    if (is_existing_file(dir / "Dockerfile")) return dir;
  }
  // For /opt/x/bin the fallback is under /opt/x/share.
  return exe_dir.filename() == "bin" ? installed : exe_dir;
}

}  // namespace dorvex::platform
