#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/file_lock.h"
#include "platform/win32.h"

namespace dorvex::platform {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// Closing the descriptor (and with it the file handle) releases the lock.
FileLock::~FileLock() {
  if (fd_ >= 0) ::_close(fd_);
}

namespace {

// The descriptor of the lock file, locked; -1 when `wait` is false and
// another holder has it.
Result<int> open_locked(const std::filesystem::path& lock_path, bool wait) {
  // Not inherited: a child started while the lock is held must not keep it.
  win32::Handle file(::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(win32::last_error_text());
  // The whole range, waiting for any other holder unless told not to.
  OVERLAPPED at{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!::LockFileEx(file.get(), flags, 0, MAXDWORD, MAXDWORD, &at)) {
    if (!wait && ::GetLastError() == ERROR_LOCK_VIOLATION) return -1;
    return fail(win32::last_error_text());
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDWR);
  if (fd < 0) return fail(win32::error_text(ERROR_TOO_MANY_OPEN_FILES));
  file.release();  // the descriptor owns it now
  return fd;
}

}  // namespace

Result<FileLock> lock_file(const std::filesystem::path& lock_path) {
  auto fd = open_locked(lock_path, true);
  if (!fd) return std::move(fd).take_error();
  return FileLock(*fd);
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& lock_path) {
  auto fd = open_locked(lock_path, false);
  if (!fd) return std::move(fd).take_error();
  if (*fd < 0) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(*fd));
}

}  // namespace dorvex::platform
