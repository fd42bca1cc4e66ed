#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.h"
#include "common/result.h"
#include "state_types.h"

namespace dorvex {

// The program's containers merged with their stored records, sorted by
// name in byte order.
Result<std::vector<VmEntry>> list_vms(const AppHandle& app);

// A free sandbox name close to `base` (none: "dorvex-halvik").
Result<std::string> suggest_vm_name(const std::optional<std::string>& base);

struct SandboxSizes {
  std::optional<std::string> image_size;
  std::map<std::string, std::string> containers;
};

SandboxSizes sandbox_sizes();
// The size listing's lines: name to size without the virtual size.
std::map<std::string, std::string> parse_container_sizes(std::string_view listing);

}  // namespace dorvex
