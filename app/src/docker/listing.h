#pragma once

#include <chrono>
#include <functional>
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

// The stem, else the first of stem-2 ... stem-999 that `taken` says is free,
// else the stem and the clock's seconds; the first error of `taken` ends it.
Result<std::string> first_free_sandbox_name(const std::string& stem,
                                            const std::function<Result<bool>(const std::string&)>& taken);

struct SandboxSizes {
  std::optional<std::string> image_size;
  std::map<std::string, std::string> containers;
};

// The sizes walk every sandbox's files (`ps --size`), so they are not
// walked again while nothing could have changed them much: the last walk's
// answer stands while the program's containers (names, states, ports) are
// as at that walk, no command took a sandbox's lock since, and it is
// younger than kSizesMaxAge. The engine's other containers do not count.
inline constexpr std::chrono::minutes kSizesMaxAge{5};
SandboxSizes sandbox_sizes();
// Only tests use these.
void set_sizes_max_age(std::chrono::milliseconds age);
void forget_sandbox_sizes();
// The size listing's lines: name to size without the virtual size.
std::map<std::string, std::string> parse_container_sizes(std::string_view listing);

}  // namespace dorvex
