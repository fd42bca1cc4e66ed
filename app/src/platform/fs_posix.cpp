#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <string_view>

#include "common/os_error.h"

namespace dorvex::platform {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  for (size_t i = 0; i < kTempSuffixLength; ++i) s += kChars[rng() % (sizeof kChars - 1)];
  return s;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return fail(os_error_text(errno));
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status write_file_atomic(const std::filesystem::path& path, const std::string& bytes, mode_t new_file_mode) {
  const std::filesystem::path target = resolve_link_target(path);
  mode_t mode = new_file_mode;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  std::filesystem::path tmp;
  Fd f;
  for (int attempt = 0; attempt < 20 && f.fd < 0; ++attempt) {
    tmp = dir / (temp_file_prefix(target) + random_suffix());
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (f.fd < 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  if (f.fd < 0) return fail(os_error_text(EEXIST));

  auto give_up = [&](int err) -> Status {
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  };
  // The umask may have narrowed the mode given to open.
  if (::fchmod(f.fd, mode) != 0) return give_up(errno);
  if (Status w = write_all(f.fd, bytes); !w) {
    ::unlink(tmp.c_str());
    return w;
  }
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
  if (d.fd >= 0) ::fsync(d.fd);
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
    if (name.size() != prefix.size() + kTempSuffixLength || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st {};
    // Only regular files; never follow a link planted under such a name.
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
  }
}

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
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  return {};
}

Result<std::filesystem::path> create_private_temp_dir(const std::string& prefix) {
  std::error_code ec;
  const auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(os_error_text(ec));
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto dir = tmp / (prefix + random_suffix());
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail(os_error_text(EEXIST));
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  Fd f;
  f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (f.fd < 0) return fail(os_error_text(errno));
  Status s = write_all(f.fd, bytes);
  if (s && ::fsync(f.fd) != 0) s = fail(os_error_text(errno));
  const int closed = ::close(f.fd);
  f.fd = -1;
  if (s && closed != 0) s = fail(os_error_text(errno));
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
  return ::stat(path.c_str(), &st) == 0;
}

bool is_existing_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Result<bool> readable_by_others(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace dorvex::platform
