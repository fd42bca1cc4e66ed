#pragma once

#include <filesystem>
#include <optional>

namespace dorvex::platform {

// The folder that holds the image-build files (Dockerfile, entrypoint.sh):
// beside the executable in a build tree, else <prefix>/share/dorvex-halvik-sandbox
// for an executable installed in <prefix>/bin. When neither holds a
// Dockerfile, the folder where it belongs (the share folder for an
// executable in a bin folder, else the executable's own), so that the
// missing files are reported by their full paths. `exe_dir` is the folder
// of the running executable.
std::filesystem::path find_resource_dir(const std::filesystem::path& exe_dir);

// The folder of the running executable (/proc/self/exe).
std::optional<std::filesystem::path> executable_dir();

}  // namespace dorvex::platform
