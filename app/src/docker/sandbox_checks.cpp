/*
 * Decides which containers the program may act on and which mount values it accepts. A sandbox
 * lookup checks the name rule, inspects the container, compares its own name and then looks for
 * the program's label; check_sandbox and ensure_program_container build on that result and turn
 * absence into an error. Mount values are judged as text alone, with no engine call.
 */
#include "docker/sandbox_checks.h"

#include <nlohmann/json.hpp>

#include "docker/container.h"
#include "docker/names.h"
#include "json/describe.h"
#include "state.h"

namespace dorvex {
namespace {

// The bytes are taken as unsigned: where char is signed, the UTF-8 bytes of an accented letter
// would be negative and count as below 0x20.
bool has_control_character(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool is_drive_prefix(const std::string& s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

}  // namespace

Status check_sandbox_name(const std::string& name) {
  if (!is_sandbox_name(name)) return fail(kInvalidSandboxNameMessage);
  return {};
}

// The recorded names are consulted only when the ordinary rule refuses the name.
bool is_sandbox_name(std::string_view name) {
  return is_valid_sandbox_name(name) || (has_sandbox_name_characters(name) && is_recorded_vm_name(name));
}

bool is_backup_container_name(std::string_view name) { return parse_backup_name(name) && !is_recorded_vm_name(name); }

std::string not_a_sandbox_message(const std::string& name) {
  return "Container \"" + name + "\" không phải là sandbox của Dorvex Halvik Sandbox (không có nhãn " +
         kContainerLabel + "); chương trình không thao tác trên nó.";
}

std::string sandbox_not_found_message(const std::string& name) {
  return "Không tìm thấy sandbox \"" + name + "\".";
}

// A missing or non-text "Name" counts as no match, so the callers treat such a container as
// absent.
bool is_named(const nlohmann::json& container, const std::string& name) {
  const auto it = container.find("Name");
  if (it == container.end() || !it->is_string()) return false;
  const std::string& own = it->get_ref<const std::string&>();
  return own == name || own == "/" + name;
}

Result<ContainerOwner> container_owner(const std::string& name) {
  auto found = find_container(name, {"inspect", "--type=container"});
  if (!found) return std::move(found).take_error();
  if (!*found || !is_named(**found, name)) return ContainerOwner::None;
  return has_program_label(**found) ? ContainerOwner::Program : ContainerOwner::Other;
}

Result<std::optional<CheckedSandbox>> find_sandbox(const std::string& name) {
  if (Status s = check_sandbox_name(name); !s) return std::move(s).take_error();
  auto found = find_container(name, {"inspect", "--type=container"});
  if (!found) return std::move(found).take_error();
  if (!*found || !is_named(**found, name)) return std::optional<CheckedSandbox>();
  if (!has_program_label(**found)) return fail(not_a_sandbox_message(name));
  // Taken out before the call below moves the JSON object: the order in which arguments are
  // evaluated is not fixed.
  std::string id_text = inspect_text(**found, "Id");
  return std::optional<CheckedSandbox>(CheckedSandbox(
      name, std::move(id_text), std::make_shared<const nlohmann::json>(std::move(**found))));
}

Result<CheckedSandbox> check_sandbox(const std::string& name) {
  auto found = find_sandbox(name);
  if (!found) return std::move(found).take_error();
  if (!*found) return fail(sandbox_not_found_message(name));
  return std::move(**found);
}

Status ensure_program_container(const std::string& name) {
  auto checked = check_sandbox(name);
  if (!checked) return std::move(checked).take_error();
  return {};
}

Status check_mount_values(const SharedFolder& folder) {
  // Only the host path may keep a drive colon: "C:\data" is searched as "\data" and passes, while
  // "C:\data:ro" leaves "\data:ro" and is refused.
  const std::string host_rest = is_drive_prefix(folder.host_path) ? folder.host_path.substr(2) : folder.host_path;
  for (const auto& [value, rest] : {std::pair{&folder.host_path, &host_rest}, std::pair{&folder.vm_path, &folder.vm_path}}) {
    if (rest->find(':') != std::string::npos || rest->find(',') != std::string::npos ||
        has_control_character(*value)) {
      return fail("Đường dẫn thư mục chia sẻ không hợp lệ: " + json::quoted(*value) +
                  " (không được chứa \":\" ngoài ký tự ổ đĩa, \",\" hay ký tự điều khiển).");
    }
  }
  // An empty path gets through the loop above, and front() needs at least one character, so
  // emptiness is tested first.
  if (folder.vm_path.empty() || folder.vm_path.front() != '/') {
    return fail("Đường dẫn trong sandbox phải là đường dẫn tuyệt đối (bắt đầu bằng \"/\"): " + json::quoted(folder.vm_path));
  }
  return {};
}

}  // namespace dorvex
