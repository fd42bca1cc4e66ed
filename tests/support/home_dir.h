#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace dorvex::testing {

// Points HOME at a fresh temporary folder for the object's lifetime, so
// that code following the profile folder never touches the real one.
class FakeHome {
 public:
  FakeHome() : dir_("dorvex-home") {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", dir_.path().string().c_str(), 1);
  }
  ~FakeHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  FakeHome(const FakeHome&) = delete;
  FakeHome& operator=(const FakeHome&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

}  // namespace dorvex::testing
