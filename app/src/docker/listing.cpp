#include "docker/listing.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "docker/container.h"
#include "docker/engine_query.h"
#include "docker/names.h"
#include "docker/sandbox_checks.h"
#include "docker/probe.h"
#include "docker/recent_answers.h"
#include "docker/sandbox_lock.h"
#include "json/bounded.h"
#include "state.h"

namespace dorvex {
namespace {

// Every container of the engine, one line each: its full ID and its names,
// for the name suggestion. None when the engine's listing fails.
std::optional<std::string> all_containers() {
  const RunResult r = shared_engine_query({"ps", "-a", "--no-trunc", "--format", "{{.ID}}|{{.Names}}"});
  if (!r || !r.output().success()) return std::nullopt;
  return text::decode_utf8_lossy(r.output().out);
}

// The names of the engine's containers in a listing of all_containers().
std::set<std::string> container_names(std::string_view listing) {
  std::set<std::string> out;
  for (std::string_view line : text::lines(listing)) {
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos) continue;
    for (std::string_view name : text::split(line.substr(bar + 1), ',')) {
      name = text::trim(name);
      if (!name.empty()) out.emplace(name);
    }
  }
  return out;
}

// How many candidates one inspect asks about.
constexpr size_t kCandidatesAsked = 4;

// The names of the program's containers as a listing of a moment ago
// gave them (the page asks right after its list): none when no such
// answer is kept or it failed.
std::optional<std::set<std::string>> recently_listed_sandboxes() {
  const auto r = recent_engine_answer(sandbox_listing_args());
  if (!r || !*r || !r->output().success()) return std::nullopt;
  std::set<std::string> out;
  const std::string listing = text::decode_utf8_lossy(r->output().out);
  for (std::string_view line : text::lines(listing)) {
    const std::string_view name = text::trim(line.substr(0, line.find('|')));
    if (!name.empty()) out.emplace(name);
  }
  return out;
}

// With the program's own names known, the first candidates that none of
// them has are asked about in one inspect (the user's own containers can
// still have them): the first that no container has, else none.
std::optional<std::string> free_among_unlisted(const std::string& stem, const std::set<std::string>& ours) {
  std::vector<std::string> picks;
  (void)first_free_sandbox_name(stem, [&](const std::string& name) -> Result<bool> {
    if (ours.count(name)) return true;
    picks.push_back(name);
    return picks.size() < kCandidatesAsked;
  });
  if (picks.empty()) return std::nullopt;
  std::vector<std::string> args = {"inspect", "--type=container"};
  args.insert(args.end(), picks.begin(), picks.end());
  // A name that no container has fails the inspect, which still prints the
  // others; one that is only the start of another container's ID is free.
  const RunResult r = run_engine_lookup(args);
  if (!r) return std::nullopt;
  const auto doc = json::parse_bounded(r.output().out);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  for (const std::string& pick : picks) {
    const bool taken = std::any_of(doc.begin(), doc.end(), [&](const nlohmann::json& c) { return is_named(c, pick); });
    if (!taken) return pick;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<VmEntry>> list_vms(const AppHandle& app) {
  // The records first: a recorded sandbox of a backup's form is listed.
  auto state = load_app_state(app);
  auto listed = list_sandboxes();
  if (!listed) return std::move(listed).take_error();
  if (!state) return std::move(state).take_error();

  // One inspect reads every container's shared folders; one that cannot
  // be read has none, as when its own inspect failed.
  std::vector<std::string> names;
  for (const auto& [name, info] : *listed) names.push_back(name);
  auto mounts = inspect_mounts_of(names);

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
    if (mounts) e.mounts = std::move((*mounts)[name]);
    out.push_back(std::move(e));
  }
  std::stable_sort(out.begin(), out.end(), [](const VmEntry& a, const VmEntry& b) { return a.vm_name < b.vm_name; });
  return out;
}

Result<std::string> suggest_vm_name(const std::optional<std::string>& base) {
  std::string start(text::trim(base.value_or(kDefaultSandboxName)));
  if (start.empty()) start = kDefaultSandboxName;
  std::string stem(strip_numeric_suffix(start));

  const std::string asked = stem;
  const auto without_engine = [&]() -> std::string {
    if (is_valid_sandbox_name(asked)) return asked;
    return std::string(kDefaultSandboxName) + "-" + std::to_string(text::unix_seconds_now());
  };
  if (!runtime_engine_ready()) return without_engine();
  if (!is_valid_sandbox_name(stem)) stem = kDefaultSandboxName;
  if (const auto ours = recently_listed_sandboxes()) {
    if (auto free = free_among_unlisted(stem, *ours)) return std::move(*free);
  }
  // One listing answers every candidate; without it each is asked alone.
  if (const auto listing = all_containers()) {
    // A name is taken by a container of exactly that name, as
    // container_exists says; the start of another container's ID is free.
    const std::set<std::string> names = container_names(*listing);
    return first_free_sandbox_name(stem, [&](const std::string& name) -> Result<bool> { return names.count(name) != 0; });
  }
  // Asked on the engine's last answer: the probe says whether it is gone.
  if (!runtime_engine_ready()) return without_engine();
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

namespace {

struct SizesWalk {
  std::mutex mutex;
  bool kept = false;
  std::string containers;  // the program's containers at the walk, sorted
  std::uint64_t epoch = 0;  // command_lock_epoch() then
  std::chrono::steady_clock::time_point at;
  SandboxSizes sizes;
};

SizesWalk& last_walk() {
  static SizesWalk w;
  return w;
}

std::atomic<std::chrono::milliseconds::rep> sizes_max_age_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kSizesMaxAge).count()};

// What the page shows of the containers' lines (name, state, ports), in a
// fixed order: the engines list them by age, which a second container of
// the same second may turn, and Podman's state column is its status text,
// which changes as the containers age ("Up 2 minutes ago").
std::string shown_containers(std::string_view listing) {
  std::vector<std::string> lines;
  for (std::string_view line : text::lines(listing)) {
    const auto fields = text::split(line, '|');
    if (fields.size() < 3) {
      lines.emplace_back(line);
      continue;
    }
    std::string shown(text::trim(fields[0]));
    shown += "|" + state_word(fields[1]);
    for (size_t i = 2; i < fields.size(); ++i) shown += "|" + std::string(fields[i]);
    lines.push_back(std::move(shown));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) {
    out.append(line);
    out.push_back('\n');
  }
  return out;
}

// The image's size and each sandbox container's; `listed` is whether the
// container sizes came from a listing that ran.
SandboxSizes walk_sizes(bool& listed) {
  SandboxSizes out;
  if (auto image = engine_output({"image", "ls", kSandboxImage, "--format", "{{.Size}}"})) {
    const auto trimmed = text::trim(*image);
    if (!trimmed.empty()) out.image_size = std::string(trimmed);
  }
  auto sizes = engine_output({"ps", "-a", "--filter", std::string("label=") + kContainerLabel, "--size", "--format",
                              "{{.Names}}|{{.Size}}"});
  listed = sizes.has_value();
  if (sizes) {
    out.containers = parse_container_sizes(*sizes);
    std::erase_if(out.containers, [](const auto& entry) { return is_backup_container_name(entry.first); });
  }
  return out;
}

}  // namespace

void set_sizes_max_age(std::chrono::milliseconds age) { sizes_max_age_ms.store(age.count()); }

void forget_sandbox_sizes() {
  SizesWalk& w = last_walk();
  std::lock_guard lock(w.mutex);
  w.kept = false;
}

SandboxSizes sandbox_sizes() {
  if (!runtime_engine_ready()) return {};
  SizesWalk& w = last_walk();
  // What the page shows: the program's containers, as the list reads them
  // (shared with it), and the commands that changed any of them.
  const RunResult listing = shared_engine_query(sandbox_listing_args());
  const bool listed_now = listing && listing.output().success();
  if (!listed_now && !runtime_engine_ready()) return {};
  const std::string containers = listed_now ? shown_containers(text::decode_utf8_lossy(listing.output().out)) : std::string();
  const std::uint64_t epoch = command_lock_epoch();
  if (listed_now) {
    std::lock_guard lock(w.mutex);
    const auto age = std::chrono::steady_clock::now() - w.at;
    if (w.kept && w.containers == containers && w.epoch == epoch &&
        age < std::chrono::milliseconds(sizes_max_age_ms.load())) {
      return w.sizes;
    }
  }
  bool listed = false;
  SandboxSizes out = walk_sizes(listed);
  // A walk whose listing failed is not kept: the next call walks again.
  std::lock_guard lock(w.mutex);
  w.kept = listed_now && listed;
  if (w.kept) {
    w.containers = containers;
    w.epoch = epoch;
    w.at = std::chrono::steady_clock::now();
    w.sizes = out;
  }
  return out;
}

}  // namespace dorvex
