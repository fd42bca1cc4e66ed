#include "docker/sandbox_checks.h"

#include <nlohmann/json.hpp>

#include "docker/container.h"
#include "docker/names.h"

namespace dorvex {
namespace {

bool has_control_character(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool is_drive_prefix(const std::string& s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// The path for a message: quoted, control characters escaped.
std::string shown(const std::string& path) {
  return nlohmann::json(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Status check_sandbox_name(const std::string& name) {
  if (!is_valid_sandbox_name(name)) return fail(kInvalidSandboxNameMessage);
  return {};
}

std::string not_a_sandbox_message(const std::string& name) {
  return "Container \"" + name + "\" không phải là sandbox của Dorvex Halvik Sandbox (không có nhãn " +
         kContainerLabel + "); chương trình không thao tác trên nó.";
}

Result<ContainerOwner> container_owner(const std::string& name) {
  auto found = find_container(name, {"inspect", "--type=container"});
  if (!found) return std::move(found).take_error();
  if (!*found) return ContainerOwner::None;
  return has_program_label(**found) ? ContainerOwner::Program : ContainerOwner::Other;
}

Status ensure_program_container(const std::string& name) {
  auto owner = container_owner(name);
  if (!owner) return std::move(owner).take_error();
  switch (*owner) {
    case ContainerOwner::Program:
      return {};
    case ContainerOwner::None:
      return fail("Không tìm thấy sandbox \"" + name + "\".");
    case ContainerOwner::Other:
      break;
  }
  return fail(not_a_sandbox_message(name));
}

Status check_mount_values(const SharedFolder& folder) {
  const std::string host_rest = is_drive_prefix(folder.host_path) ? folder.host_path.substr(2) : folder.host_path;
  for (const auto& [value, rest] : {std::pair{&folder.host_path, &host_rest}, std::pair{&folder.vm_path, &folder.vm_path}}) {
    if (rest->find(':') != std::string::npos || rest->find(',') != std::string::npos ||
        has_control_character(*value)) {
      return fail("Đường dẫn thư mục chia sẻ không hợp lệ: " + shown(*value) +
                  " (không được chứa \":\" ngoài ký tự ổ đĩa, \",\" hay ký tự điều khiển).");
    }
  }
  if (folder.vm_path.empty() || folder.vm_path.front() != '/') {
    return fail("Đường dẫn trong sandbox phải là đường dẫn tuyệt đối (bắt đầu bằng \"/\"): " + shown(folder.vm_path));
  }
  return {};
}

}  // namespace dorvex
