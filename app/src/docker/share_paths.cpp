#include "docker/share_paths.h"

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "docker/container.h"
#include "docker/sandbox_checks.h"
#include "platform/path_text.h"

namespace dorvex {
namespace {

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

// A path for a message: quoted, control characters escaped.
std::string shown(const std::string& path) {
  return nlohmann::json(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string default_mount_point(std::string_view host_path) {
  const auto parts = components(host_path);
  if (parts.empty() || parts.back() == "..") return std::string(kSandboxHome) + "/shared";
  return std::string(kSandboxHome) + "/" + text::decode_utf8_lossy(parts.back());
}

Status check_share_paths(const SharedFolder& folder) {
  // A relative host path would name a volume instead of the folder.
  if (!platform::path_from_utf8(folder.host_path).is_absolute()) {
    return fail("Đường dẫn thư mục trên máy phải là đường dẫn tuyệt đối: " + shown(folder.host_path));
  }
  if (Status s = check_mount_values(folder); !s) return s;
  for (std::string_view part : components(folder.vm_path)) {
    if (part == "..") return fail("Đường dẫn trong sandbox không được chứa \"..\": " + shown(folder.vm_path));
  }
  const std::string target = normalised(folder.vm_path);
  if (target == "/" || target == kSandboxHome || target == kHostKeysDir) {
    return fail("Không thể chia sẻ thư mục vào " + shown(folder.vm_path) + " trong sandbox.");
  }
  return {};
}

}  // namespace dorvex
