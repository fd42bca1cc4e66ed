#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dorvex {

// One host folder shared into a sandbox.
struct SharedFolder {
  std::string host_path;
  std::string vm_path;
  bool operator==(const SharedFolder&) const = default;
};

// One sandbox as the state file records it.
struct VmEntry {
  std::string vm_name;
  std::string key_path;
  std::string host_alias;
  std::optional<std::string> last_ip;
  std::vector<SharedFolder> mounts;
  bool operator==(const VmEntry&) const = default;
};

// The whole state file.
struct AppState {
  std::vector<VmEntry> vms;
  bool runtime_check_skipped = false;
  bool operator==(const AppState&) const = default;
};

}  // namespace dorvex
