#include "docker/recreation_lock.h"

#include "app_info.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/path_text.h"

namespace dorvex {
namespace {

// ".recreation-{name}.lock" in the data folder; the name keeps the
// sandbox-name rule, so it is a plain file name (and the prefix keeps it
// clear of the names Windows reserves).
std::filesystem::path recreation_lock_path(const std::string& name) {
  std::filesystem::path dir = platform::app_data_dir().value_or(platform::path_from_utf8(app_info::kIdentifier));
  (void)platform::create_dirs(dir);
  return dir / platform::path_from_utf8(".recreation-" + name + ".lock");
}

}  // namespace

Result<platform::FileLock> lock_recreation(const std::string& name) {
  return platform::lock_file(recreation_lock_path(name));
}

Result<std::optional<platform::FileLock>> try_lock_recreation(const std::string& name) {
  return platform::try_lock_file(recreation_lock_path(name));
}

}  // namespace dorvex
