#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "common/result.h"
#include "platform/fs.h"

namespace dorvex::platform {

// A folder of our own under the temporary folder (made exclusively, 0700),
// removed with everything in it on every path.
class PrivateTempDir {
 public:
  static Result<PrivateTempDir> create(const std::string& prefix) {
    auto dir = create_private_temp_dir(prefix);
    if (!dir) return std::move(dir).take_error();
    return PrivateTempDir(std::move(*dir));
  }
  PrivateTempDir(PrivateTempDir&& o) noexcept : dir_(std::move(o.dir_)) { o.dir_.clear(); }
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  ~PrivateTempDir() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  explicit PrivateTempDir(std::filesystem::path d) : dir_(std::move(d)) {}
  std::filesystem::path dir_;
};

}  // namespace dorvex::platform
