#pragma once

#include <filesystem>
#include <optional>

namespace dorvex::platform {

// The user's profile (home) folder: $HOME, else the password database.
std::optional<std::filesystem::path> profile_dir();

// The folder under which programs keep their data: $XDG_DATA_HOME, else
// ~/.local/share. None when neither can be named.
std::optional<std::filesystem::path> user_data_root();

// The program's own data folder: user_data_root() joined with the
// application identifier.
std::optional<std::filesystem::path> app_data_dir();

}  // namespace dorvex::platform
