#include "docker/sandbox_rename.h"

#include <algorithm>
#include <optional>

#include "common/text.h"
#include "docker/container.h"
#include "docker/names.h"
#include "docker/probe.h"
#include "docker/recreate.h"
#include "docker/sandbox_checks.h"
#include "docker/sandbox_lock.h"
#include "ssh_config.h"
#include "ssh_known_hosts.h"
#include "state.h"

namespace dorvex {
namespace {

// A rename whose answer was lost (the engine killed, past its time limit)
// may have happened: what the engine holds decides. Both names are locked
// and the new one was free, so the program's container under it is this one.
bool renamed_all_the_same(const std::string& name, const std::string& target) {
  const auto now = container_owner(target);
  const auto before = container_owner(name);
  return now && before && *now == ContainerOwner::Program && *before == ContainerOwner::None;
}

}  // namespace

Status rename_vm(const AppHandle& app, const std::string& name, const std::string& new_name) {
  const std::string target(text::trim(new_name));
  if (target == name) return {};
  if (Status s = require_engine_running(); !s) return s;
  if (target.empty()) return fail("Tên sandbox không được để trống.");
  if (!is_valid_sandbox_name(target)) {
    return fail("Tên sandbox chỉ được chứa chữ, số, dấu gạch dưới (_), gạch nối (-) và dấu chấm (.); không có "
                "khoảng trắng.");
  }
  // The old name too is an engine argument: outside the rule it names no
  // sandbox of ours.
  if (!is_sandbox_name(name)) return fail(sandbox_gone_message(name));

  const auto locks = lock_sandbox_pair(name, target);
  // One read of both names: whose the container is, its live port (which
  // a rename keeps), and whether the new name is taken.
  auto found = find_named_containers({name, target});
  Result<ContainerOwner> owner = ContainerOwner::None;
  std::optional<std::uint16_t> port;
  bool ask_port = false;
  bool taken = false;
  if (!found) {
    owner = fail(found.error());
  } else {
    if (const auto it = found->find(name); it != found->end()) {
      owner = has_program_label(it->second) ? ContainerOwner::Program : ContainerOwner::Other;
      port = inspect_live_ssh_port(it->second);
      ask_port = !port && may_publish_port(it->second);
    }
    taken = found->count(target) != 0;
  }
  // The inspect may have failed because the engine stopped since its last answer.
  if (!owner || *owner == ContainerOwner::None) {
    if (Status s = require_engine_running(); !s) return s;
  }
  if (!owner) return std::move(owner).take_error();
  if (*owner == ContainerOwner::None) return fail(sandbox_gone_message(name));
  if (*owner == ContainerOwner::Other) return fail(not_a_sandbox_message(name));
  if (taken) return fail("Đã có sandbox tên \"" + target + "\". Vui lòng chọn tên khác.");
  if (Status s = check_host_alias(target); !s) return s;
  if (Status s = run_runtime_checked({"rename", name, target}); !s) {
    if (!renamed_all_the_same(name, target)) return s;
  }

  std::string key_path;
  std::optional<std::string> last_ip;
  Status saved = update_app_state(app, [&](AppState& state) -> Status {
    const auto vm = std::find_if(state.vms.begin(), state.vms.end(), [&](const VmEntry& e) { return e.vm_name == name; });
    if (vm == state.vms.end()) return fail("Không tìm thấy sandbox \"" + name + "\" trong cấu hình.");
    key_path = vm->key_path;
    last_ip = vm->last_ip;
    vm->vm_name = target;
    vm->host_alias = target;
    return {};
  });
  if (!saved) return saved;
  if (ask_port) port = container_ssh_port(target);
  if (Status s = rename_host_entry(name, target, last_ip.value_or("127.0.0.1"), port, kSandboxUser, key_path); !s) {
    return s;
  }
  return move_host_keys(name, target);
}

}  // namespace dorvex
