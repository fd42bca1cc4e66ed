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

Result<FileLock> lock_file(const std::filesystem::path& lock_path) {
  // Not inherited: a child started while the lock is held must not keep it.
  win32::Handle file(::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(win32::last_error_text());
  // The whole range, waiting for any other holder.
  OVERLAPPED at{};
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) {
    return fail(win32::last_error_text());
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDWR);
  if (fd < 0) return fail(win32::error_text(ERROR_TOO_MANY_OPEN_FILES));
  file.release();  // the descriptor owns it now
  return FileLock(fd);
}

}  // namespace dorvex::platform
