#include "docker/share_paths.h"

#include <filesystem>
#include <vector>

#include "common/text.h"
#include "docker/container.h"

namespace dorvex {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool has_control(std::string_view s) {
  for (unsigned char c : s) {
    if (is_control(c)) return true;
  }
  return false;
}

bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The components of a POSIX path, without empty and "." ones.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::string_view part : text::split(path, '/')) {
    if (!part.empty() && part != ".") out.push_back(part);
  }
  return out;
}

std::string normalised(std::string_view posix_path) {
  std::string out;
  for (std::string_view part : components(posix_path)) out += "/" + std::string(part);
  return out.empty() ? "/" : out;
}

Status check_host_path(const std::string& path) {
  if (!std::filesystem::path(path).is_absolute()) {
    return fail("Đường dẫn thư mục trên máy phải là đường dẫn tuyệt đối: " + path);
  }
  // A drive prefix ("C:") is the only place a colon may stand.
  const bool drive = path.size() >= 2 && path[1] == ':' && is_drive_letter(path[0]);
  const std::string_view rest = std::string_view(path).substr(drive ? 2 : 0);
  if (rest.find(':') != std::string_view::npos || rest.find(',') != std::string_view::npos || has_control(rest)) {
    return fail("Đường dẫn thư mục trên máy không được chứa dấu hai chấm (:), dấu phẩy (,) hay ký tự điều khiển: " +
                path);
  }
  return {};
}

Status check_vm_path(const std::string& path) {
  bool parent = false;
  for (std::string_view part : components(path)) parent = parent || part == "..";
  if (path.empty() || path.front() != '/' || parent || path.find(':') != std::string::npos ||
      path.find(',') != std::string::npos || has_control(path)) {
    return fail("Điểm gắn trong sandbox phải là đường dẫn tuyệt đối, không chứa dấu hai chấm (:), dấu phẩy (,), "
                "ký tự điều khiển hay \"..\": " + path);
  }
  const std::string target = normalised(path);
  if (target == "/" || target == kSandboxHome || target == kHostKeysDir) {
    return fail("Không thể gắn thư mục chia sẻ vào " + path + " trong sandbox.");
  }
  return {};
}

}  // namespace

std::string default_mount_point(std::string_view host_path) {
  const auto parts = components(host_path);
  if (parts.empty() || parts.back() == "..") return std::string(kSandboxHome) + "/shared";
  return std::string(kSandboxHome) + "/" + text::decode_utf8_lossy(parts.back());
}

Status check_share_paths(const SharedFolder& folder) {
  if (Status s = check_host_path(folder.host_path); !s) return s;
  return check_vm_path(folder.vm_path);
}

}  // namespace dorvex
