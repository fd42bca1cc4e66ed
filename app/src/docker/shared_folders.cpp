#include "docker/shared_folders.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "docker/container.h"
#include "docker/containers_and_image.h"
#include "docker/recreate.h"
#include "docker/sandbox_checks.h"
#include "docker/sandbox_lock.h"
#include "docker/sandbox_volumes.h"
#include "docker/share_paths.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "state.h"

namespace dorvex {
namespace {

constexpr const char* kNoPortToKeep = "Container chưa từng chạy, không có cổng SSH để giữ lại.";

// The container's shared folders as they stand, with the inspect object
// they come from. A list that cannot be read fails: recreating from an
// empty one would drop every other share.
struct CurrentShares {
  std::vector<SharedFolder> shares;
  nlohmann::json container;
};

Result<CurrentShares> current_shares(const std::string& name) {
  auto found = find_container(name);
  // An engine that refuses (it is down) has no port to keep either; any
  // other failure is said as it is.
  if (!found && inspect_refusal_words(name, found.error()) && !container_ssh_port(name)) return fail(kNoPortToKeep);
  if (!found) return std::move(found).take_error();
  // No such container (also a name that reaches one only by its ID), or an
  // engine that does not answer: no port either.
  if (!*found || !is_named(**found, name)) return fail(kNoPortToKeep);
  if (!has_program_label(**found)) return fail(not_a_sandbox_message(name));
  const auto mounts = (*found)->find("Mounts");
  if (mounts == (*found)->end() || !mounts->is_array()) {
    return fail("Không đọc được các thư mục đang chia sẻ vào sandbox \"" + name + "\"; không có gì thay đổi.");
  }
  return CurrentShares{mounts_of_container(**found), std::move(**found)};
}

// The sandbox's object among every container's, when it is there as the
// program's sandbox with its mounts; else the sandbox is read on its own,
// which also says why it cannot be changed.
std::optional<CurrentShares> shares_among(const std::vector<nlohmann::json>& all, const std::string& name) {
  for (const auto& c : all) {
    if (!is_named(c, name) || !has_program_label(c)) continue;
    const auto mounts = c.find("Mounts");
    if (mounts == c.end() || !mounts->is_array()) return std::nullopt;
    return CurrentShares{mounts_of_container(c), c};
  }
  return std::nullopt;
}

using AllContainers = std::optional<std::vector<nlohmann::json>>;

// Recreates the container with the changed list, then brings the record
// in step; the sandbox's lock is held from the read to the save, so two
// changes of one sandbox never start from the same old list. A change that
// needs every container's object (`read_all`) reads them first and takes
// the sandbox's own from them.
Status change_shares(const AppHandle& app, const std::string& name, bool read_all,
                     const std::function<Status(std::vector<SharedFolder>&, const AllContainers&)>& change_container,
                     const std::function<void(std::vector<SharedFolder>&)>& change_record) {
  if (Status s = check_sandbox_name(name); !s) return s;
  const SandboxLock lock = lock_sandbox(name);
  AllContainers all;
  std::optional<ImageFacts> image;  // read with them: that of the sandbox
  if (read_all) {
    if (auto read = inspect_all_containers_and_image_of(name)) {
      all = std::move(read->containers);
      image = std::move(read->image);
    }
  }
  std::optional<CurrentShares> among = all ? shares_among(*all, name) : std::nullopt;
  auto current = among ? Result<CurrentShares>(std::move(*among)) : current_shares(name);
  if (!current) return std::move(current).take_error();
  if (Status s = change_container(current->shares, all); !s) return s;
  if (Status s = recreate_keeping_port(name, current->shares, &current->container, image ? &*image : nullptr); !s) {
    return s;
  }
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

// The host folders shared into every sandbox now, the one that the new
// share replaces (this sandbox's share on the same mount point) marked.
Result<std::vector<PlacedShare>> placed_shares(const std::string& name, const std::string& replaced_vm_path,
                                               const AllContainers& read) {
  auto containers = read ? Result<std::vector<nlohmann::json>>(*read) : inspect_all_containers();
  if (!containers) return std::move(containers).take_error();
  std::vector<PlacedShare> out;
  for (const auto& c : *containers) {
    if (!has_program_label(c)) continue;
    const bool self = is_named(c, name);
    std::string sandbox = c.value("Name", "");
    if (!sandbox.empty() && sandbox.front() == '/') sandbox.erase(0, 1);
    for (auto& f : mounts_of_container(c)) {
      const bool replaced = self && f.vm_path == replaced_vm_path;
      out.push_back({sandbox, std::move(f), replaced});
    }
  }
  return out;
}

// The path as the user chose it and the folder the engine will mount: links
// followed where they are met, as the engine follows them when the
// container starts, and the place of each one kept.
std::optional<ChosenFolder> chosen_folder(const std::string& host_path) {
  auto walk = platform::walk_path(platform::path_from_utf8(host_path));
  if (!walk) return std::nullopt;
  ChosenFolder out{host_path, platform::path_to_utf8(walk->resolved), {}};
  for (const auto& link : walk->links) out.links.push_back(platform::path_to_utf8(link));
  return out;
}

// Share additions one at a time, so two of them cannot both find their
// folders apart from the other's.
std::mutex& additions() {
  static std::mutex m;
  return m;
}

}  // namespace

Result<SharedFolder> add_shared_folder(const AppHandle& app, const std::string& name, const std::string& host_path,
                                       const std::optional<std::string>& vm_path) {
  const auto chosen = chosen_folder(host_path);
  if (!chosen) return fail("Folder không tồn tại: " + host_path);
  // What is mounted, and recorded, is the folder the path leads to.
  const SharedFolder folder{chosen->resolved, vm_path && !vm_path->empty() ? *vm_path : default_mount_point(host_path)};
  if (Status s = check_share_paths(folder); !s) return std::move(s).take_error();
  const std::lock_guard one_at_a_time(additions());
  Status s = change_shares(
      app, name, true,
      [&](std::vector<SharedFolder>& mounts, const AllContainers& all) -> Status {
        auto placed = placed_shares(name, folder.vm_path, all);
        if (!placed) return std::move(placed).take_error();
        if (Status apart = check_share_apart(*chosen, *placed, kWindowsPaths); !apart) return apart;
        drop_if(mounts, [&](const SharedFolder& m) { return m.vm_path == folder.vm_path; });
        mounts.push_back(folder);
        return {};
      },
      [&](std::vector<SharedFolder>& stored) {
        // As in the container: the folder's old entry, and the share it
        // replaced on its mount point, go.
        drop_if(stored, [&](const SharedFolder& m) {
          return m.host_path == folder.host_path || m.vm_path == folder.vm_path;
        });
        stored.push_back(folder);
      });
  if (!s) return std::move(s).take_error();
  return folder;
}

Status remove_shared_folder(const AppHandle& app, const std::string& name, const std::string& vm_path) {
  const auto on_path = [&](const SharedFolder& m) { return m.vm_path == vm_path; };
  return change_shares(
      app, name, false,
      [&](std::vector<SharedFolder>& mounts, const AllContainers&) -> Status {
        drop_if(mounts, on_path);
        return {};
      },
      [&](std::vector<SharedFolder>& stored) { drop_if(stored, on_path); });
}

}  // namespace dorvex
