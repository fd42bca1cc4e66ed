/*
 * Does the file work with direct POSIX calls and turns errno into the error texts. A rewrite
 * resolves links, fills a temporary file beside the target and renames it into place;
 * remove_stale_temp_files finds leftovers by the same name pattern, so the two must change
 * together. check_file_writable foretells the refusals of such a rewrite, using the same link
 * resolution and the same ownership rule. The folder functions treat a name that is already taken
 * differently: create_dirs accepts an existing folder, while create_new_dir and
 * create_private_temp_dir insist on a new one.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <random>
#include <string_view>
#include <vector>

#include "common/os_error.h"
#include "platform/path_text.h"

namespace dorvex::platform {
namespace {

// Closes the descriptor on every way out. Code that closes it by hand must set fd back to -1, or
// the destructor would close a number that may by then belong to another open file.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// write may take fewer bytes than asked, so the loop goes on from done. EINTR means a signal came
// before anything was written, and the call is simply repeated.
Status write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

constexpr std::string_view kTempInfix = ".tmp-";
constexpr size_t kTempSuffixLength = 8;

// The name of a temporary file of `target` without its random suffix.
std::string temp_file_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + std::string(kTempInfix);
}

std::string random_suffix() {
  // One generator for each thread, so no lock is needed.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  // sizeof counts the closing null, hence the - 1: 62 characters, indexes 0 to 61.
  for (size_t i = 0; i < kTempSuffixLength; ++i) s += kChars[rng() % (sizeof kChars - 1)];
  return s;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  Fd f;
  // Without O_NONBLOCK the open of a FIFO waits for a writer.
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (f.fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  // The tests are made on the open descriptor, so they hold for the very file that is read, even
  // if the path is replaced meanwhile.
  if (::fstat(f.fd, &st) != 0) return fail(os_error_text(errno));
  // Opening a folder read-only succeeds, so the error has to be supplied here.
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_file_text(path));
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return fail(file_too_large_text(path, max_bytes));
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<size_t>(n) > max_bytes) return fail(file_too_large_text(path, max_bytes));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status write_file_atomic(const std::filesystem::path& path, const std::string& bytes, mode_t new_file_mode,
                         ExistingMode existing) {
  // A rename over a link would replace the link itself, so the target is found first. The
  // temporary file goes in the target's folder because rename cannot cross file systems.
  const std::filesystem::path target = resolve_link_target(path);
  mode_t mode = new_file_mode;
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  if (exists && existing == ExistingMode::Keep) mode = st.st_mode & 07777;

  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  std::filesystem::path tmp;
  Fd f;
  // O_EXCL refuses a name that is taken; each clash draws a new suffix, up to 20 times, and any
  // other error ends the write at once.
  for (int attempt = 0; attempt < 20 && f.fd < 0; ++attempt) {
    tmp = dir / (temp_file_prefix(target) + random_suffix());
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (f.fd < 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  if (f.fd < 0) return fail(os_error_text(EEXIST));

  // err is a parameter, so errno is read before unlink can change it.
  auto give_up = [&](int err) -> Status {
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  };
  // The owner first: a change of owner clears the set-id bits.
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(f.fd, st.st_uid, st.st_gid) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(path_to_utf8(target) + " belongs to user " + std::to_string(st.st_uid) + ", group " +
                std::to_string(st.st_gid) + "; it was left unchanged, as a rewrite could not keep its owner: " +
                os_error_text(err));
  }
  // The umask may have narrowed the mode given to open.
  if (::fchmod(f.fd, mode) != 0) return give_up(errno);
  if (Status w = write_all(f.fd, bytes); !w) {
    ::unlink(tmp.c_str());
    return w;
  }
  // The bytes must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(f.fd) != 0) return give_up(errno);
  if (::close(f.fd) != 0) {
    f.fd = -1;
    return give_up(errno);
  }
  f.fd = -1;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return give_up(errno);
  // Make the rename itself durable.
  Fd d;
  d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place, so a failure to open or flush the folder is not reported.
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

namespace {

// A folder a file can be made in: a folder this process may write in, or
// with `made`, one whose nearest part that exists is such a folder.
Status check_folder_writable(const std::filesystem::path& dir, bool made) {
  // A bare file name has an empty parent, which stands for the current folder.
  std::filesystem::path at = dir.empty() ? std::filesystem::path(".") : dir;
  struct stat st {};
  while (::stat(at.c_str(), &st) != 0) {
    // ENOTDIR means that a part on the way is no folder. For /a/f/x with f a file, the climb stops
    // at /a/f, and the folder test below names it.
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    if (!made || !missing || !at.has_parent_path() || at.parent_path() == at) {
      return fail(path_to_utf8(at) + ": " + os_error_text(errno));
    }
    at = at.parent_path();
  }
  if (!S_ISDIR(st.st_mode)) return fail(path_to_utf8(at) + " is not a folder");
  // Also the read-only mounts, for root as for anyone.
  if (::access(at.c_str(), W_OK | X_OK) != 0) return fail(path_to_utf8(at) + ": " + os_error_text(errno));
  return {};
}

// An owner who is not root may give a file only to a group the process is in. The effective group
// is tested apart, as getgroups need not list it.
bool in_own_groups(gid_t gid) {
  if (gid == ::getegid()) return true;
  // A size of 0 only asks for the count.
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = ::getgroups(n, groups.data());
  // got is -1 when the call fails, and the loop then does not run.
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

}  // namespace

Status check_file_writable(const std::filesystem::path& path) {
  // The callers make the folder of `path`; a link's target must have one.
  if (Status s = check_folder_writable(path.parent_path(), true); !s) return s;
  const std::filesystem::path target = resolve_link_target(path);
  // A target in the same folder needs no second test. Another folder must exist already, as only
  // the folder of path itself is made by the callers.
  if (target.parent_path() != path.parent_path()) {
    if (Status s = check_folder_writable(target.parent_path(), false); !s) return s;
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    // A file that is not there yet has no owner or type to clash with.
    if (errno == ENOENT) return {};
    return fail(path_to_utf8(target) + ": " + os_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail(not_regular_file_text(target));
  // A rewrite keeps the owner and group, which only root may give away.
  const bool root = ::geteuid() == 0;
  if (!root && (st.st_uid != ::geteuid() || !in_own_groups(st.st_gid))) {
    return fail(path_to_utf8(target) + " belongs to user " + std::to_string(st.st_uid) + ", group " +
                std::to_string(st.st_gid));
  }
  return {};
}

void remove_stale_temp_files(const std::filesystem::path& path) {
  const std::filesystem::path target = resolve_link_target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  const std::string prefix = temp_file_prefix(target);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For a target named a, the prefix .a.tmp- has 7 characters, so only names of exactly 15
    // match. The suffix's own characters are not tested.
    if (name.size() != prefix.size() + kTempSuffixLength || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st {};
    // Only regular files; never follow a link planted under such a name.
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
  }
}

// Recurses upwards until a folder exists, then makes the missing ones on the way back. Missing
// parents get 0755 whatever mode says.
Status create_dirs(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(os_error_text(EEXIST));
  }
  if (path.has_parent_path() && path.parent_path() != path) {
    if (Status s = create_dirs(path.parent_path(), 0755); !s) return s;
  }
  // Another process may have made the folder since the stat, so EEXIST is no failure.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  return {};
}

Status create_private_dirs(const std::filesystem::path& path) {
  if (Status s = create_dirs(path, 0700); !s) return s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  // Clears the group's and others' bits and keeps the rest: 0755 becomes 0700, 02750 becomes
  // 02700. A folder that is already private is not touched.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 07700) != 0) return fail(os_error_text(errno));
  return {};
}

Result<std::filesystem::path> create_private_temp_dir(const std::string& prefix) {
  std::error_code ec;
  const auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(os_error_text(ec));
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto dir = tmp / (prefix + random_suffix());
    // mkdir tests and takes the name in one step, so an existing folder is never handed out as
    // new.
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail(os_error_text(EEXIST));
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  Fd f;
  // The umask may narrow mode here, as no fchmod follows.
  f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (f.fd < 0) return fail(os_error_text(errno));
  Status s = write_all(f.fd, bytes);
  // Each later step runs or reports only while s is still good, so the first error is the one
  // returned.
  if (s && ::fsync(f.fd) != 0) s = fail(os_error_text(errno));
  const int closed = ::close(f.fd);
  f.fd = -1;
  if (s && closed != 0) s = fail(os_error_text(errno));
  // This call made the file, so removing it takes away nothing that was there before.
  if (!s) ::unlink(path.c_str());
  return s;
}

Result<bool> create_new_dir(const std::filesystem::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return true;
  if (errno == EEXIST) return false;
  return fail(os_error_text(errno));
}

bool exists(const std::filesystem::path& path) {
  struct stat st {};
  // A broken link, like any other failed stat, counts as absent.
  return ::stat(path.c_str(), &st) == 0;
}

bool is_existing_file(const std::filesystem::path& path) {
  struct stat st {};
  // Devices and FIFOs count as files here; only folders are left out.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Result<bool> readable_by_others(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  // Either bit is enough: 0640 and 0604 give true, 0600 gives false.
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace dorvex::platform
