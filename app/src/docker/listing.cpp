#include "docker/listing.h"

#include <algorithm>

#include "common/text.h"
#include "docker/container.h"
#include "docker/names.h"
#include "docker/probe.h"
#include "state.h"

namespace dorvex {

Result<std::vector<VmEntry>> list_vms(const AppHandle& app) {
  auto listed = list_sandboxes();
  if (!listed) return std::move(listed).take_error();
  auto state = load_app_state(app);
  if (!state) return std::move(state).take_error();

  std::vector<VmEntry> out;
  out.reserve(listed->size());
  for (const auto& [name, info] : *listed) {
    VmEntry e;
    e.vm_name = name;
    const auto stored = std::find_if(state->vms.begin(), state->vms.end(),
                                     [&](const VmEntry& v) { return v.vm_name == name; });
    e.key_path = stored != state->vms.end() ? stored->key_path : default_key_path();
    e.host_alias = stored != state->vms.end() ? stored->host_alias : name;
    if (text::iequals_ascii(info.state, "running") && !info.ips.empty()) e.last_ip = info.ips.front();
    auto mounts = inspect_mounts(name);
    if (mounts) e.mounts = std::move(*mounts);
    out.push_back(std::move(e));
  }
  std::stable_sort(out.begin(), out.end(), [](const VmEntry& a, const VmEntry& b) { return a.vm_name < b.vm_name; });
  return out;
}

Result<std::string> suggest_vm_name(const std::optional<std::string>& base) {
  std::string start(text::trim(base.value_or(kDefaultSandboxName)));
  if (start.empty()) start = kDefaultSandboxName;
  std::string stem(strip_numeric_suffix(start));

  if (!runtime_engine_ready()) {
    if (is_valid_sandbox_name(stem)) return stem;
    return std::string(kDefaultSandboxName) + "-" + std::to_string(text::unix_seconds_now());
  }
  if (!is_valid_sandbox_name(stem)) stem = kDefaultSandboxName;
  return first_free_sandbox_name(stem, [](const std::string& name) { return container_exists(name); });
}

Result<std::string> first_free_sandbox_name(const std::string& stem,
                                            const std::function<Result<bool>(const std::string&)>& taken) {
  auto first = taken(stem);
  if (!first) return std::move(first).take_error();
  if (!*first) return stem;
  for (int n = 2; n <= 999; ++n) {
    const std::string candidate = stem + "-" + std::to_string(n);
    // "box-preheal-2" is a backup's name, never a sandbox's.
    if (parse_backup_name(candidate)) continue;
    auto exists = taken(candidate);
    if (!exists) return std::move(exists).take_error();
    if (!*exists) return candidate;
  }
  const std::string last = stem + "-" + std::to_string(text::unix_seconds_now());
  if (!parse_backup_name(last)) return last;
  return std::string(kDefaultSandboxName) + "-" + std::to_string(text::unix_seconds_now());
}

std::map<std::string, std::string> parse_container_sizes(std::string_view listing) {
  std::map<std::string, std::string> out;
  for (std::string_view line : text::lines(listing)) {
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos) continue;
    const std::string_view name = text::trim(line.substr(0, bar));
    std::string_view size = line.substr(bar + 1);
    if (const size_t virt = size.find(" ("); virt != std::string_view::npos) size = size.substr(0, virt);
    size = text::trim(size);
    if (name.empty() || size.empty()) continue;
    out[std::string(name)] = std::string(size);
  }
  return out;
}

SandboxSizes sandbox_sizes() {
  SandboxSizes out;
  if (!runtime_engine_ready()) return out;
  if (auto image = engine_output({"image", "ls", kSandboxImage, "--format", "{{.Size}}"})) {
    const auto trimmed = text::trim(*image);
    if (!trimmed.empty()) out.image_size = std::string(trimmed);
  }
  if (auto sizes = engine_output({"ps", "-a", "--filter", std::string("label=") + kContainerLabel, "--size",
                                  "--format", "{{.Names}}|{{.Size}}"})) {
    out.containers = parse_container_sizes(*sizes);
    std::erase_if(out.containers, [](const auto& entry) { return parse_backup_name(entry.first).has_value(); });
  }
  return out;
}

}  // namespace dorvex
