#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"
#include "platform/file_lock.h"

namespace dorvex::platform {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// Closing the descriptor releases the lock.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The descriptor of the lock file, locked; -1 (errno 0) when `wait` is
// false and another holder has it; else -1 with errno set.
int open_locked(const std::filesystem::path& lock_path, bool wait) {
  // Close-on-exec: a child started while the lock is held must not keep it.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno == EWOULDBLOCK ? 0 : errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

Result<FileLock> lock_file(const std::filesystem::path& lock_path) {
  const int fd = open_locked(lock_path, true);
  if (fd < 0) return fail(os_error_text(errno));
  return FileLock(fd);
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& lock_path) {
  const int fd = open_locked(lock_path, false);
  if (fd >= 0) return std::optional<FileLock>(FileLock(fd));
  if (errno == 0) return std::optional<FileLock>();
  return fail(os_error_text(errno));
}

}  // namespace dorvex::platform
