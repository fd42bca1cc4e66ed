/*
 * Installs an update package as root from a file its user can still change. The package and
 * signature are read into memory, the package bytes are written to a private folder, and the
 * signature, name and version are checked before the installer gets that copy. Each step returns
 * on failure, so the installer runs only after all checks have passed. The folder lives until the
 * installer has returned.
 */
#include "installer/root_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/os_error.h"
#include "installer/exit_status.h"
#include "installer/minisign_signature.h"
#include "installer/package_fields.h"
#include "platform/fs.h"
#include "platform/privilege.h"
#include "platform/process.h"

namespace dorvex {
namespace {

// apt-get may wait on a slow mirror for dependencies; it never waits for input.
constexpr auto kAptDeadline = std::chrono::minutes(30);
// The whole package is held in memory, so this 1 GiB limit also bounds what a user's file can make
// root allocate.
constexpr std::size_t kMaxPackageBytes = std::size_t(1) << 30;
constexpr std::size_t kMaxSignatureBytes = 4096;

// Reads a regular file, never through a link, FIFO or device, and at most
// `limit` bytes.
Result<std::string> read_plain_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_NONBLOCK
  // keeps a FIFO without a writer from hanging it. The type is then tested on the open descriptor,
  // not the path, so the file tested is the file read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(path.string() + ": " + os_error_text(errno));
  std::string out;
  struct stat st {};
  Status status;
  if (::fstat(fd, &st) != 0) {
    status = fail(path.string() + ": " + os_error_text(errno));
  } else if (!S_ISREG(st.st_mode)) {
    status = fail(path.string() + ": not a plain file");
  } else {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        status = fail(path.string() + ": " + os_error_text(errno));
        break;
      }
      if (n == 0) break;
      // Counted while reading, because the file may grow after fstat. With a limit of 4096, a file
      // of 4096 bytes passes and one more byte fails.
      if (out.size() + static_cast<std::size_t>(n) > limit) {
        status = fail(path.string() + ": larger than " + std::to_string(limit) + " bytes");
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!status) return std::move(status).take_error();
  return out;
}

// A folder that only root can write, removed when done.
class RootFolder {
 public:
  explicit RootFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // The error_code form keeps a failed removal from throwing out of the destructor; the failure is
  // ignored.
  ~RootFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace

// The package must be given as a path with a slash, or apt-get would look it up as a package name.
// With -y it asks no confirmation.
std::vector<std::string> apt_install_arguments(const std::filesystem::path& package) {
  return {"/usr/bin/env", "DEBIAN_FRONTEND=noninteractive", "/usr/bin/apt-get", "install", "-y",
          "--no-install-recommends", package.string()};
}

Status apt_install(const std::filesystem::path& package) {
  ProcessSpec apt;
  const auto argv = apt_install_arguments(package);
  apt.program = argv.front();
  apt.args.assign(argv.begin() + 1, argv.end());
  RunOptions options;
  options.deadline = kAptDeadline;
  const RunResult r = run_process(apt, options);
  if (!r) return fail("apt-get: " + r.error().message);
  if (!r.output().success()) return fail(exited_with_text("apt-get install", r.output()));
  return {};
}

Status install_package_as_root(const std::filesystem::path& package, const std::string& pubkey,
                               const Semver& own_version, const PackageInstaller& install) {
  if (!platform::running_as_root()) return fail("the update's privileged step must run as root");
  if (!package.is_absolute() || package.extension() != ".deb") {
    return fail("the update's privileged step takes the absolute path of a .deb file");
  }
  if (pubkey.empty()) return fail("no update-signing public key is built in; the update is refused");

  // One read each: what is checked below is this copy, not the user's file.
  auto bytes = read_plain_file(package, kMaxPackageBytes);
  if (!bytes) return std::move(bytes).take_error();
  auto signature = read_plain_file(package.string() + kSignatureSuffix, kMaxSignatureBytes);
  if (!signature) return std::move(signature).take_error();

  auto dir = platform::create_private_temp_dir("dorvex-update-root-");
  if (!dir) return std::move(dir).take_error();
  // Created before the copy is written, so every return from here on removes the folder, a failed
  // write included.
  const RootFolder folder(std::move(*dir));
  const auto copy = folder.path() / "package.deb";
  // dpkg-deb and apt-get need a file, while the signature check below uses the bytes in memory.
  // Both come from the same single read.
  if (auto s = platform::write_new_file(copy, *bytes, 0600); !s) return s;

  auto key = parse_minisign_public_key(pubkey);
  if (!key) return std::move(key).take_error();
  auto sig = parse_minisign_signature(*signature);
  if (!sig) return std::move(sig).take_error();
  if (auto s = verify_minisign(*key, *sig, *bytes); !s) return s;
  // Runs after the signature check, so dpkg-deb parses only bytes the key has signed. No offered
  // version is known here; the rule that the package be newer than own_version still stops
  // reinstalls and downgrades.
  if (auto s = check_package(copy, std::nullopt, own_version); !s) return s;
  return install(copy);
}

}  // namespace dorvex
