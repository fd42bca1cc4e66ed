#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "common/result.h"

namespace dorvex::platform {

// The file a write to `path` finally reaches: a chain of symbolic links
// followed (at most 40), relative targets against the link's folder.
std::filesystem::path resolve_link_target(const std::filesystem::path& path);

// Where a path leads, resolved as the system resolves it: each link
// followed where it is met (a relative target from the link's folder), so
// ".." after a link leaves the link's target. `links` holds the place of
// every link met on the way: its folder resolved, then its own name. A
// relative path starts from the current folder. Fails when a component
// cannot be read or the links loop.
struct PathWalk {
  std::filesystem::path resolved;
  std::vector<std::filesystem::path> links;
};
Result<PathWalk> walk_path(const std::filesystem::path& path);

// Which file a path names now, links followed: its device and inode (on
// Windows the volume's serial number and the file's index). None when it
// cannot be read.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// What a whole-file read takes at most unless its caller says less.
inline constexpr std::size_t kMaxReadBytes = 16 << 20;

// Whole-file read of a regular file of at most `max_bytes`. It is opened so
// that a FIFO never blocks; a FIFO or a device is refused, as is a longer
// file, with a text naming the file. Open and read errors, and a folder,
// are "<message> (os error N)".
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = kMaxReadBytes);
// Its refusals: "<path> is not a regular file", "<path> is larger than N bytes".
std::string not_regular_file_text(const std::filesystem::path& path);
std::string file_too_large_text(const std::filesystem::path& path, std::size_t max_bytes);

// Whether a rewritten file keeps the mode it has, or gets the one given.
enum class ExistingMode { Keep, Replace };

// Replaces the file's whole content so that a crash never leaves it cut
// off: the bytes go to a temporary file in the same folder, which is
// flushed and renamed over `path`. A symbolic link at `path` is written
// through to its target. A file that exists keeps its owner and group (a
// program run as root with a user's HOME must not take the user's file),
// and its mode unless `existing` says Replace; a new one gets `mode`. A
// file whose owner or group cannot be kept is not rewritten: the refusal
// says so.
Status write_file_atomic(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0644,
                         ExistingMode existing = ExistingMode::Keep);

// Why a write_file_atomic of `path`, with its lock file beside it, would
// fail now, found without writing anything: the folder of `path` (which
// the caller makes when missing), the folder of a link's target, the file
// itself, named with what is wrong with them. Fine when it can be written.
Status check_file_writable(const std::filesystem::path& path);

// Removes the temporary files that a write_file_atomic of `path` killed
// half-way left beside the file. Only for a caller that holds the file's
// lock, so that no other write of it is under way.
void remove_stale_temp_files(const std::filesystem::path& path);

// Creates the folder and its missing parents; a new last folder gets `mode`.
Status create_dirs(const std::filesystem::path& path, mode_t mode = 0755);

// The same for a folder only its owner may enter: a new one is made 0700,
// one that exists loses its group's and others' rights.
Status create_private_dirs(const std::filesystem::path& path);

// A new folder under the system's temporary folder, named `prefix` and a
// random suffix, made exclusively with mode 0700.
Result<std::filesystem::path> create_private_temp_dir(const std::string& prefix);

// Creates `path` exclusively (never through an existing file or link) with
// `mode` and writes `bytes` to it, flushed. A failed write removes it.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// Makes one folder that must not exist yet, with `mode`: true when it was
// made, false when something already has that name.
Result<bool> create_new_dir(const std::filesystem::path& path, mode_t mode);

// Metadata tests with links followed.
bool exists(const std::filesystem::path& path);
bool is_existing_file(const std::filesystem::path& path);

// Whether users other than the file's owner (its group, or everyone) may
// read it, links followed; an error when its metadata cannot be read.
Result<bool> readable_by_others(const std::filesystem::path& path);

}  // namespace dorvex::platform
