/*
 * Counts nested holds in depth_, so the outermost one takes the file lock and the last to end
 * drops it.
 */
#include "platform/file_lock.h"

#include "platform/fs.h"

namespace dorvex::platform {

std::filesystem::path lock_file_for(const std::filesystem::path& path) {
  std::filesystem::path name(".");
  name += path.filename();
  name += ".lock";
  return path.parent_path() / name;
}

Result<FileGuard::Hold> FileGuard::hold(const std::filesystem::path& file) {
  std::unique_lock process_lock(mutex_);
  if (depth_ == 0) {
    Result<FileLock> lock = lock_file(lock_file_for(file));
    if (!lock) return std::move(lock).take_error();
    lock_.emplace(std::move(*lock));
    remove_stale_temp_files(file);
  }
  ++depth_;
  // The mutex stays locked until ~Hold, which must run on this same thread.
  process_lock.release();
  return Hold(this);
}

FileGuard::Hold::~Hold() {
  if (guard_ == nullptr) return;
  // Still under the mutex, since depth_ and lock_ must change together.
  if (--guard_->depth_ == 0) guard_->lock_.reset();
  guard_->mutex_.unlock();
}

}  // namespace dorvex::platform
