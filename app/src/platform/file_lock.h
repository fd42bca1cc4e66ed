#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "common/result.h"

namespace dorvex::platform {

// An exclusive advisory lock on a lock file, shared with every other
// process that locks the same file; released when the object goes.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  friend Result<FileLock> lock_file(const std::filesystem::path& lock_path);
  friend Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& lock_path);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Waits for the lock on `lock_path`, making the file (0600) when missing.
// Errors are "<message> (os error N)".
Result<FileLock> lock_file(const std::filesystem::path& lock_path);
// The same without waiting: none while another holder has it (another
// process, or another open of the file in this one).
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& lock_path);

// The lock file that guards `path`: ".<name>.lock" in the same folder.
std::filesystem::path lock_file_for(const std::filesystem::path& path);

// The guard of one file's load-change-save cycles: the process's own lock
// and the file lock beside the file, taken in that order and held together.
// Re-entrant on one thread: a nested hold shares the outer one's file lock.
// Whoever holds it first removes the temporary files that a killed write
// left beside the file (nobody else can be writing one then).
class FileGuard {
 public:
  class Hold {
   public:
    Hold(Hold&& other) noexcept : guard_(other.guard_) { other.guard_ = nullptr; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    friend class FileGuard;
    explicit Hold(FileGuard* guard) : guard_(guard) {}
    FileGuard* guard_;
  };

  // Fails, holding nothing, when the lock file cannot be made or locked.
  Result<Hold> hold(const std::filesystem::path& file);

 private:
  std::recursive_mutex mutex_;
  int depth_ = 0;                 // under mutex_
  std::optional<FileLock> lock_;  // under mutex_, while depth_ > 0
};

}  // namespace dorvex::platform
