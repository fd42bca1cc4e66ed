#pragma once

#include <filesystem>
#include <optional>

namespace dorvex::platform {

// The folder that holds the image-build files (Dockerfile, entrypoint.sh):
// beside the executable in a build tree, else <prefix>/share/dorvex-halvik-sandbox
// for an executable installed in <prefix>/bin. `exe_dir` is the folder of the
// running executable.
std::optional<std::filesystem::path> find_resource_dir(const std::filesystem::path& exe_dir);

// The folder of the running executable (/proc/self/exe).
std::optional<std::filesystem::path> executable_dir();

}  // namespace dorvex::platform
