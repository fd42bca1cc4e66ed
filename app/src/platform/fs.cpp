/*
 * Holds the path logic that both platforms' file code builds on: two refusal texts and two ways to
 * follow symbolic links. resolve_link_target looks only at the last component and on an error
 * returns the path reached so far, while walk_path takes each component in turn and reports
 * errors.
 */
#include "platform/fs.h"

#include <deque>
#include <system_error>

#include "common/os_error.h"

#include "platform/path_text.h"

namespace dorvex::platform {

std::string not_regular_file_text(const std::filesystem::path& path) {
  return path_to_utf8(path) + " is not a regular file";
}

std::string file_too_large_text(const std::filesystem::path& path, std::size_t max_bytes) {
  return path_to_utf8(path) + " is larger than " + std::to_string(max_bytes) + " bytes";
}

std::filesystem::path resolve_link_target(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(p, ec)) return p;
    auto target = std::filesystem::read_symlink(p, ec);
    if (ec) return p;
    // The result is not normalized: /a/l pointing to ../b gives /a/../b, which the system resolves
    // on use.
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p;
}

Result<PathWalk> walk_path(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path start = path.is_absolute() ? path : std::filesystem::current_path(ec) / path;
  if (ec) return fail(os_error_text(ec));
  PathWalk walk;
  std::filesystem::path& at = walk.resolved;
  at = start.root_path();
  const std::filesystem::path relative = start.relative_path();
  std::deque<std::filesystem::path> rest(relative.begin(), relative.end());
  int hops = 0;
  while (!rest.empty()) {
    const std::filesystem::path part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." after something that is not a folder must fail, not quietly step back to its
      // parent.
      if (!std::filesystem::is_directory(at, ec)) {
        return fail(os_error_text(ec ? ec : std::make_error_code(std::errc::not_a_directory)));
      }
      if (at != at.root_path()) at = at.parent_path();
      continue;
    }
    const std::filesystem::path next = at / part;
    const auto status = std::filesystem::symlink_status(next, ec);
    if (ec) return fail(os_error_text(ec));
    if (!std::filesystem::is_symlink(status)) {
      at = next;
      continue;
    }
    if (++hops > 40) return fail(os_error_text(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
    walk.links.push_back(next);
    const std::filesystem::path target = std::filesystem::read_symlink(next, ec);
    if (ec) return fail(os_error_text(ec));
    // The target's components come next; an absolute one starts again
    // from its root.
    const std::filesystem::path target_rest = target.relative_path();
    // With /a/l/x and l pointing to ../b, rest goes from {x} to {.., b, x} while at stays /a, so
    // the walk ends at /b/x.
    rest.insert(rest.begin(), target_rest.begin(), target_rest.end());
    if (target.has_root_path()) at = target.root_path();
  }
  return walk;
}

}  // namespace dorvex::platform
