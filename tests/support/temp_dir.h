#pragma once

#include <filesystem>
#include <string>

namespace dorvex::testing {

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes, also when an assertion failed.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "dorvex-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);

}  // namespace dorvex::testing
