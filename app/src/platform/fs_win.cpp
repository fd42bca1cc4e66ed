/*
 * Does the file work through the wide Win32 calls, with Handle owning each open file. A rewrite
 * resolves links, fills a temporary file beside the target, flushes and closes it, and moves it
 * over the target; remove_stale_temp_files finds leftovers by the same name pattern. The mode
 * parameters are accepted but have no effect, so create_private_dirs is plain create_dirs. Error
 * texts are taken from the last error before any cleanup, because closing or deleting may change
 * it.
 */
#include "platform/fs.h"

#include <algorithm>
#include <random>

#include "platform/path_text.h"
#include "platform/win32.h"

namespace dorvex::platform {
namespace {

using win32::Handle;
using win32::last_error_text;

constexpr std::wstring_view kTempInfix = L".tmp-";
// Used both to make a suffix and to recognise one, so changing it leaves older leftovers
// unmatched.
constexpr size_t kTempSuffixLength = 8;

// The name of a temporary file of `target` without its random suffix.
std::wstring temp_file_prefix(const std::filesystem::path& target) {
  return L"." + target.filename().wstring() + std::wstring(kTempInfix);
}

// Letters of one case are enough: Windows file names ordinarily ignore case, so capitals would add
// no distinct names.
std::wstring random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr wchar_t kChars[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring s;
  // The array's length includes the closing null, hence the - 1: 36 characters, indexes 0 to 35.
  for (size_t i = 0; i < kTempSuffixLength; ++i) s += kChars[rng() % (sizeof kChars / sizeof kChars[0] - 1)];
  return s;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Sharing everything lets the open succeed while another program has the file open for writing,
  // and does not stop others from renaming or deleting it during the read.
  Handle f(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return fail(last_error_text());
  // A pipe or a device (a console, NUL) could block or never end.
  if (::GetFileType(f.get()) != FILE_TYPE_DISK) return fail(not_regular_file_text(path));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(f.get(), &size)) return fail(last_error_text());
  // A file of exactly max_bytes passes; a longer one is refused before anything is read.
  if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) return fail(file_too_large_text(path, max_bytes));
  std::string out;
  char buf[65536];
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(f.get(), buf, sizeof buf, &got, nullptr)) return fail(last_error_text());
    // At the end of the file ReadFile succeeds with zero bytes.
    if (got == 0) break;
    // The size was only a first test: writers are let in, so the file may have grown since.
    if (out.size() + got > max_bytes) return fail(file_too_large_text(path, max_bytes));
    out.append(buf, got);
  }
  return out;
}

// Windows has no mode bits: a new file takes the access rules of its
// folder (the profile and application data folders are the user's own),
// so the mode is not used here.
Status write_file_atomic(const std::filesystem::path& path, const std::string& bytes, mode_t, ExistingMode) {
  // Moving over a link would replace the link, so the write aims at its target and the temporary
  // file is made in the target's folder.
  const std::filesystem::path target = resolve_link_target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  std::filesystem::path tmp;
  Handle f;
  for (int attempt = 0; attempt < 20 && !f.valid(); ++attempt) {
    tmp = dir / (temp_file_prefix(target) + random_suffix());
    // CREATE_NEW fails on a name that is taken, which leads to another suffix. Share mode 0 keeps
    // other programs out of the unfinished file.
    f.reset(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valid() && ::GetLastError() != ERROR_FILE_EXISTS) return fail(last_error_text());
  }
  if (!f.valid()) return fail(win32::error_text(ERROR_FILE_EXISTS));

  auto give_up = [&](std::string message) -> Status {
    // The handle does not share deletion, so the file must be closed before it can be deleted.
    f.reset();
    ::DeleteFileW(tmp.c_str());
    return fail(std::move(message));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    // WriteFile counts in 32 bits, so a large size must be split. Chunks are at most 16 MiB: 40
    // MiB go as 16, 16 and 8 when each is written whole.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
    if (!::WriteFile(f.get(), bytes.data() + done, chunk, &wrote, nullptr)) return give_up(last_error_text());
    done += wrote;
  }
  // The content is flushed before the move, so that the target's name never lands on bytes still
  // held in the cache.
  if (!::FlushFileBuffers(f.get())) return give_up(last_error_text());
  // The move would be refused while this unshared handle is open.
  f.reset();
  // Without the replace flag the move fails when the target exists. Write-through makes the call
  // return only once the move is on disk.
  if (!::MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return give_up(last_error_text());
  }
  return {};
}

// Climbs to the nearest part of the folder that exists, then judges the target by its attributes;
// nothing is opened or created.
Status check_file_writable(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path at = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  while (!std::filesystem::exists(at, ec) && at.has_parent_path() && at.parent_path() != at) at = at.parent_path();
  if (!std::filesystem::is_directory(at, ec)) return fail(path_to_utf8(at) + " is not a folder");
  const std::filesystem::path target = resolve_link_target(path);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  // Attributes that cannot be read, as for a file not made yet, raise no objection.
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail(not_regular_file_text(target));
  // A read-only file cannot be replaced.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return fail(path_to_utf8(target) + " is read-only");
  return {};
}

void remove_stale_temp_files(const std::filesystem::path& path) {
  const std::filesystem::path target = resolve_link_target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  const std::wstring prefix = temp_file_prefix(target);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::wstring name = it->path().filename().wstring();
    // The length must fit exactly: for a target named a, .a.tmp- and eight more characters make
    // 15. What those eight are is not tested.
    if (name.size() != prefix.size() + kTempSuffixLength || name.compare(0, prefix.size(), prefix) != 0) continue;
    // Only regular files; never follow a link planted under such a name.
    std::error_code st_ec;
    if (std::filesystem::symlink_status(it->path(), st_ec).type() == std::filesystem::file_type::regular) {
      ::DeleteFileW(it->path().c_str());
    }
  }
}

// Recurses upwards until a folder exists, then makes the missing ones on the way back.
Status create_dirs(const std::filesystem::path& path, mode_t) {
  if (path.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {};
  // Something that exists but is no folder stands in the way, and no parent needs making.
  if (std::filesystem::exists(path, ec)) return fail(win32::error_text(ERROR_ALREADY_EXISTS));
  // The recursion stops below the root, since a drive or share cannot be made as a folder.
  if (path.has_parent_path() && path.parent_path() != path && path.parent_path() != path.root_path()) {
    if (Status s = create_dirs(path.parent_path()); !s) return s;
  }
  // Another process may have made the folder since the tests above, so that error is no failure.
  if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(last_error_text());
  }
  return {};
}

// A new folder takes the access rules of its parent, the user's own.
Status create_private_dirs(const std::filesystem::path& path) { return create_dirs(path); }

Result<bool> create_new_dir(const std::filesystem::path& path, mode_t) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return true;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return false;
  return fail(last_error_text());
}

bool exists(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code form does not throw; a failed lookup gives false.
  return std::filesystem::exists(path, ec);
}

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  // Both tests use the one status already read, so they cannot disagree about a file that changes
  // in between.
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

Result<std::filesystem::path> create_private_temp_dir(const std::string& prefix) {
  std::error_code ec;
  const auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto dir = tmp / (win32::widen(prefix) + random_suffix());
    auto made = create_new_dir(dir, 0700);
    // An error ends the attempts, while a false value means that the name is taken and a new
    // suffix is drawn.
    if (!made) return std::move(made).take_error();
    if (*made) return dir;
  }
  return fail(win32::error_text(ERROR_ALREADY_EXISTS));
}

// Made with CREATE_NEW, so neither an existing file nor a link is written
// through; the mode is not used (the folder's access rules apply).
Status write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t) {
  Handle f(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f.valid()) return fail(last_error_text());
  Status s;
  size_t done = 0;
  while (s && done < bytes.size()) {
    // At most 1 GiB at a time, which fits the 32-bit count.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(f.get(), bytes.data() + done, chunk, &wrote, nullptr)) s = fail(last_error_text());
    done += wrote;
  }
  if (s && !::FlushFileBuffers(f.get())) s = fail(last_error_text());
  // Closed first, as the unshared handle would block the delete below.
  f.reset(nullptr);
  // CREATE_NEW succeeded above, so the file removed is the one this call made.
  if (!s) ::DeleteFileW(path.c_str());
  return s;
}

// Windows keeps no group and other bits: a file in the user's own data
// folder is read by its owner only, as far as its folder's rules go.
Result<bool> readable_by_others(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return fail(win32::error_text(ERROR_FILE_NOT_FOUND));
  return false;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  // Backup semantics: a folder opens too.
  Handle f(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(f.get(), &info)) return std::nullopt;
  // The halves form one 64-bit index: high 1 and low 2 give 0x100000002. The cast must come before
  // the shift, as a 32-bit value cannot be shifted by 32.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace dorvex::platform
