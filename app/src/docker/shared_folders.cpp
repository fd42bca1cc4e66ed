#include "docker/shared_folders.h"

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "docker/container.h"
#include "docker/recreate.h"
#include "docker/sandbox_checks.h"
#include "docker/sandbox_lock.h"
#include "docker/share_paths.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "state.h"

namespace dorvex {
namespace {

constexpr const char* kNoPortToKeep = "Container chưa từng chạy, không có cổng SSH để giữ lại.";

// The container's shared folders as they stand. A list that cannot be read
// fails: recreating from an empty one would drop every other share.
Result<std::vector<SharedFolder>> current_shares(const std::string& name) {
  auto found = find_container(name);
  if (!found) return std::move(found).take_error();
  // No such container, or an engine that does not answer: no port either.
  if (!*found) return fail(kNoPortToKeep);
  const auto mounts = (*found)->find("Mounts");
  if (mounts == (*found)->end() || !mounts->is_array()) {
    return fail("Không đọc được các thư mục đang chia sẻ vào sandbox \"" + name + "\"; không có gì thay đổi.");
  }
  return mounts_of_container(**found);
}

// Recreates the container with the changed list, then brings the record
// in step; the sandbox's lock is held from the read to the save, so two
// changes of one sandbox never start from the same old list.
Status change_shares(const AppHandle& app, const std::string& name,
                     const std::function<void(std::vector<SharedFolder>&)>& change_container,
                     const std::function<void(std::vector<SharedFolder>&)>& change_record) {
  if (Status s = check_sandbox_name(name); !s) return s;
  const SandboxLock lock = lock_sandbox(name);
  auto shares = current_shares(name);
  if (!shares) return std::move(shares).take_error();
  change_container(*shares);
  if (Status s = recreate_keeping_port(name, *shares); !s) return s;
  // Saved also when no record matches, as the state was read.
  return update_app_state(app, [&](AppState& state) -> Status {
    const auto vm = std::find_if(state.vms.begin(), state.vms.end(), [&](const VmEntry& e) { return e.vm_name == name; });
    if (vm != state.vms.end()) change_record(vm->mounts);
    return {};
  });
}

void drop_if(std::vector<SharedFolder>& list, const std::function<bool(const SharedFolder&)>& pred) {
  list.erase(std::remove_if(list.begin(), list.end(), pred), list.end());
}

}  // namespace

Result<SharedFolder> add_shared_folder(const AppHandle& app, const std::string& name, const std::string& host_path,
                                       const std::optional<std::string>& vm_path) {
  if (!platform::exists(platform::path_from_utf8(host_path))) return fail("Folder không tồn tại: " + host_path);
  const SharedFolder folder{host_path, vm_path && !vm_path->empty() ? *vm_path : default_mount_point(host_path)};
  if (Status s = check_share_paths(folder); !s) return std::move(s).take_error();
  Status s = change_shares(
      app, name,
      [&](std::vector<SharedFolder>& mounts) {
        drop_if(mounts, [&](const SharedFolder& m) { return m.vm_path == folder.vm_path; });
        mounts.push_back(folder);
      },
      [&](std::vector<SharedFolder>& stored) {
        drop_if(stored, [&](const SharedFolder& m) { return m.host_path == folder.host_path; });
        stored.push_back(folder);
      });
  if (!s) return std::move(s).take_error();
  return folder;
}

Status remove_shared_folder(const AppHandle& app, const std::string& name, const std::string& vm_path) {
  const auto on_path = [&](const SharedFolder& m) { return m.vm_path == vm_path; };
  return change_shares(
      app, name, [&](std::vector<SharedFolder>& mounts) { drop_if(mounts, on_path); },
      [&](std::vector<SharedFolder>& stored) { drop_if(stored, on_path); });
}

}  // namespace dorvex
