#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

namespace dorvex::testing {

// `dir` bound read-only onto itself while the object lives, in a mount
// namespace of the calling thread's own (and of what it starts): a
// read-only file system for real, which no mode bit gives root. Only as
// root; ok() says whether it stands.
class ReadOnlyBind {
 public:
  explicit ReadOnlyBind(std::filesystem::path dir) : dir_(std::move(dir)) {
    if (::geteuid() != 0 || !private_mounts()) return;
    if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    bound_ = true;
    ok_ = ::mount(nullptr, dir_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyBind() {
    if (bound_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ReadOnlyBind(const ReadOnlyBind&) = delete;
  ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;

  bool ok() const { return ok_; }

 private:
  static bool private_mounts() {
    static thread_local const bool done =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return done;
  }

  std::filesystem::path dir_;
  bool bound_ = false, ok_ = false;
};

}  // namespace dorvex::testing
