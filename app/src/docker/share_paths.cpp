/*
 * Decides where a host folder may appear in the sandbox and whether it collides with folders
 * already shared. Comparisons work on path text split into components, so repeated separators and
 * "." make no difference; links are not followed here, and the caller supplies the resolved path
 * and the links in ChosenFolder. check_share_paths judges one share alone, while check_share_apart
 * compares it with the placed ones through host_path_relation.
 */
#include "docker/share_paths.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "common/text.h"
#include "docker/container.h"
#include "docker/sandbox_checks.h"
#include "json/describe.h"
#include "platform/path_text.h"

namespace dorvex {
namespace {

// The components of a POSIX path, without empty and "." ones.
std::vector<std::string_view> components(std::string_view path) {
  // The views point into the text of path, which must outlive the result.
  std::vector<std::string_view> out;
  for (std::string_view part : text::split(path, '/')) {
    if (!part.empty() && part != ".") out.push_back(part);
  }
  return out;
}

// "/home//ubuntu/./x/" becomes "/home/ubuntu/x", and an empty path becomes "/". A ".." is kept as
// it stands, so check_share_paths refuses it before comparing.
std::string normalised(std::string_view posix_path) {
  std::string out;
  for (std::string_view part : components(posix_path)) out += "/" + std::string(part);
  return out.empty() ? "/" : out;
}

}  // namespace

std::string default_mount_point(std::string_view host_path, bool windows_paths) {
  std::vector<std::string_view> parts;
  if (windows_paths) {
    std::string_view rest = host_path;
    const auto is_sep = [](char c) { return c == '\\' || c == '/'; };
    if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
      // \\server\share: both names are the prefix.
      rest.remove_prefix(2);
      // For \\srv\data\docs the two passes drop srv and data and leave docs. For \\srv\data
      // nothing is left, and the mount point falls back to "shared".
      for (int prefix_names = 0; prefix_names < 2 && !rest.empty(); ++prefix_names) {
        const size_t end = std::find_if(rest.begin(), rest.end(), is_sep) - rest.begin();
        rest.remove_prefix(end < rest.size() ? end + 1 : rest.size());
      }
    } else if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
      rest.remove_prefix(2);
    }
    size_t start = 0;
    // i runs one past the end so that the last component, which has no separator after it, is
    // taken too.
    for (size_t i = 0; i <= rest.size(); ++i) {
      if (i == rest.size() || is_sep(rest[i])) {
        const std::string_view part = rest.substr(start, i - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = i + 1;
      }
    }
  } else {
    parts = components(host_path);
  }
  if (parts.empty() || parts.back() == "..") return std::string(kSandboxHome) + "/shared";
  return std::string(kSandboxHome) + "/" + text::decode_utf8_lossy(parts.back());
}

Status check_share_paths(const SharedFolder& folder) {
  // A relative host path would name a volume instead of the folder.
  if (!platform::path_from_utf8(folder.host_path).is_absolute()) {
    return fail("Đường dẫn thư mục trên máy phải là đường dẫn tuyệt đối: " + json::quoted(folder.host_path));
  }
  if (Status s = check_mount_values(folder); !s) return s;
  for (std::string_view part : components(folder.vm_path)) {
    if (part == "..") return fail("Đường dẫn trong sandbox không được chứa \"..\": " + json::quoted(folder.vm_path));
  }
  // The normalised form is compared, so a trailing or doubled slash cannot disguise a refused
  // folder. The slash added to login_keys in the prefix test keeps a sibling such as ".ssh2"
  // allowed.
  const std::string target = normalised(folder.vm_path);
  const std::string login_keys = std::string(kSandboxHome) + "/.ssh";
  if (target == "/" || target == kSandboxHome || target == kHostKeysDir || target == login_keys ||
      target.rfind(login_keys + "/", 0) == 0) {
    return fail("Không thể chia sẻ thư mục vào " + json::quoted(folder.vm_path) + " trong sandbox.");
  }
  return {};
}

namespace {

// On Windows "C:\Data\..\..\Docs" gives "c:" and "docs": the first ".." takes "data" away, the
// second finds only the prefix and is dropped.
std::vector<std::string> host_components(std::string_view path, bool windows_paths) {
  // On Windows a drive ("C:") or a share ("\\\\server\\share") is a prefix
  // that ".." does not take away.
  const auto is_sep = [&](char c) { return c == '/' || (windows_paths && c == '\\'); };
  size_t prefix = 0;
  if (windows_paths) {
    if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
      prefix = 2;
    } else if (path.size() >= 2 && path[1] == ':') {
      prefix = 1;
    }
  }
  std::vector<std::string> out;
  std::string part;
  const auto flush = [&] {
    if (part == "..") {
      if (out.size() > prefix) out.pop_back();
    } else if (!part.empty() && part != ".") {
      out.push_back(windows_paths ? text::ascii_lower(part) : part);
    }
    part.clear();
  };
  for (char c : path) {
    if (is_sep(c)) {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  return out;
}

// The refusal of a share whose path lies against a placed one.
std::string in_the_way(const std::string& what, const PlacedShare& p) {
  return "Không thể chia sẻ " + what + ": thư mục này trùng, nằm trong hoặc chứa thư mục " +
         json::quoted(p.folder.host_path) + " đã được chia sẻ vào sandbox \"" + p.sandbox + "\" (tại " +
         json::quoted(p.folder.vm_path) + "). Hãy bỏ chia sẻ đó trước hoặc chọn thư mục khác.";
}

}  // namespace

PathRelation host_path_relation(std::string_view path, std::string_view other, bool windows_paths) {
  const auto x = host_components(path, windows_paths);
  const auto y = host_components(other, windows_paths);
  const size_t n = std::min(x.size(), y.size());
  // Whole components are compared, so "/srv/data2" is Apart from "/srv/data" although the texts
  // begin alike. When the shorter list matches fully, length decides: "/srv/data" against "/srv"
  // is Inside, the reverse is Around. "/" has no components and is therefore Around any longer
  // path.
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return PathRelation::Apart;
  }
  if (x.size() == y.size()) return PathRelation::Same;
  return x.size() > y.size() ? PathRelation::Inside : PathRelation::Around;
}

bool host_paths_overlap(std::string_view a, std::string_view b, bool windows_paths) {
  return host_path_relation(a, b, windows_paths) != PathRelation::Apart;
}

Status check_share_apart(const ChosenFolder& folder, const std::vector<PlacedShare>& placed, bool windows_paths) {
  std::string what = json::quoted(folder.chosen);
  if (host_path_relation(folder.chosen, folder.resolved, windows_paths) != PathRelation::Same) {
    what += " (dẫn tới " + json::quoted(folder.resolved) + ")";
  }
  // A link in a share first: its sandbox chose where the path leads.
  for (const PlacedShare& p : placed) {
    for (const std::string& link : folder.links) {
      const PathRelation r = host_path_relation(link, p.folder.host_path, windows_paths);
      // A link above the share (Around) lies outside the folder that sandbox can write to, so it
      // does not refuse here. The replaced share gets no exception in this loop.
      if (r != PathRelation::Inside && r != PathRelation::Same) continue;
      return fail("Không thể chia sẻ " + what + ": đường dẫn này đi qua liên kết " + json::quoted(link) +
                  " nằm trong thư mục " + json::quoted(p.folder.host_path) + " đã được chia sẻ vào sandbox \"" +
                  p.sandbox + "\" (tại " + json::quoted(p.folder.vm_path) +
                  "); liên kết đó có thể do sandbox đặt vào. Hãy chọn thư mục khác.");
    }
  }
  for (const PlacedShare& p : placed) {
    for (const std::string* path : {&folder.chosen, &folder.resolved}) {
      const PathRelation r = host_path_relation(*path, p.folder.host_path, windows_paths);
      // The replaced share is passed over only for exactly the same folder; a parent or child of
      // it still refuses. Both the chosen and the resolved path must get through this test.
      if (r == PathRelation::Apart || (p.replaced && r == PathRelation::Same)) continue;
      return fail(in_the_way(what, p));
    }
  }
  return {};
}

}  // namespace dorvex
