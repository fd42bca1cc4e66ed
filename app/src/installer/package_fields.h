#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "installer/semver.h"

namespace dorvex {

// The Debian package's own name.
inline constexpr const char* kPackageName = "dorvex-halvik";

// What a Debian package says it is, from its control file.
struct PackageFields {
  std::string name;
  std::string version;
};

// Reads the package's name and version with dpkg-deb.
Result<PackageFields> read_package_fields(const std::filesystem::path& package);

// Whether the package may replace the running program: it is this
// program's package, of the offered version when one is given, and newer
// than `running`. A refusal says which.
Status check_package_fields(const PackageFields& fields, const std::optional<Semver>& offered, const Semver& running);

// Both: the fields of the file, then the check.
Status check_package(const std::filesystem::path& package, const std::optional<Semver>& offered,
                     const Semver& running);

}  // namespace dorvex
