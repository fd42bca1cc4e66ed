/*
 * Reads containers and volumes from the engine, and picks or removes the pair of volumes that
 * belongs to one sandbox. Container IDs are listed first and then inspected in one call, and
 * volume_users counts the mounts found in those objects. free_volumes chooses names from these
 * counts, asking the engine for its volume list only when one of the template's names is mounted.
 * The forms that take containers or counts let a caller reuse one reading.
 */
#include "docker/sandbox_volumes.h"

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "docker/engine_query.h"
#include "json/bounded.h"

namespace dorvex {
namespace {

Result<std::set<std::string>> volume_names() {
  return query_names({"volume", "ls", "--format", "{{.Name}}"}, kContainersUnreadable);
}

}  // namespace

Result<std::vector<nlohmann::json>> inspect_all_containers() {
  const RunResult listed = run_engine_query({"ps", "-a", "--no-trunc", "--format", "{{.ID}}"});
  if (!listed) return fail(listed.error().message);
  if (!listed.output().success()) return fail(kContainersUnreadable);
  std::vector<std::string> ids;
  const std::string listing = text::decode_utf8_lossy(listed.output().out);
  for (std::string_view line : text::lines(listing)) {
    line = text::trim(line);
    if (!line.empty()) ids.emplace_back(line);
  }
  return inspect_containers_by_id(ids);
}

Result<std::vector<nlohmann::json>> inspect_containers_by_id(const std::vector<std::string>& ids) {
  // An inspect without an ID is a usage error for the engine, so an empty list is answered here
  // instead of becoming a failure.
  if (ids.empty()) return std::vector<nlohmann::json>{};
  std::vector<std::string> args = {"inspect", "--type=container"};
  args.insert(args.end(), ids.begin(), ids.end());
  return inspect_objects(args);
}

Result<std::vector<nlohmann::json>> inspect_objects(const std::vector<std::string>& args) {
  const RunResult r = run_engine_query(args);
  if (!r) return fail(r.error().message);
  // A container removed since the listing fails the inspect, which still
  // prints the others.
  const auto doc = json::parse_bounded(r.output().out);
  // Output that is not a JSON array is the failure; the exit status is not consulted, since it is
  // non-zero even when just one ID is gone.
  if (doc.is_discarded() || !doc.is_array()) return fail(kContainersUnreadable);
  std::vector<nlohmann::json> out;
  for (const auto& c : doc) {
    if (c.is_object()) out.push_back(c);
  }
  return out;
}

std::map<std::string, int> volume_users(const std::vector<nlohmann::json>& containers) {
  std::map<std::string, int> out;
  for (const auto& c : containers) {
    const auto mounts = c.find("Mounts");
    if (mounts == c.end() || !mounts->is_array()) continue;
    // A set per container makes a volume mounted at two paths count once: with one container
    // mounting "x" twice and another mounting it once, the result is 2 for "x". Bind mounts and
    // entries without a name are skipped.
    std::set<std::string> own;
    for (const auto& m : *mounts) {
      if (!m.is_object() || m.value("Type", "") != "volume") continue;
      const auto name = m.find("Name");
      if (name != m.end() && name->is_string()) own.insert(name->get<std::string>());
    }
    for (const auto& v : own) ++out[v];
  }
  return out;
}

SandboxVolumes choose_volumes(const std::string& name, const std::set<std::string>& existing,
                              const std::map<std::string, int>& users) {
  const auto used = [&](const std::string& v) { return users.count(v) != 0; };
  const SandboxVolumes base = template_volumes(name);
  if (!used(base.home) && !used(base.host_keys)) return base;
  // Both names share one number: if the home name with ".2" is free but the host-key name with
  // ".2" exists, n moves on to 3. Unlike the base pair, a numbered pair must not exist even
  // unmounted, so a leftover volume is not adopted. Both collections are finite, so the loop ends.
  for (int n = 2;; ++n) {
    const std::string suffix = "." + std::to_string(n);
    SandboxVolumes v{base.home + suffix, base.host_keys + suffix};
    if (!used(v.home) && !used(v.host_keys) && !existing.count(v.home) && !existing.count(v.host_keys)) return v;
  }
}

Result<SandboxVolumes> free_volumes(const std::string& name) {
  auto containers = inspect_all_containers();
  if (!containers) return std::move(containers).take_error();
  return free_volumes(name, *containers);
}

Result<SandboxVolumes> free_volumes(const std::string& name, const std::vector<nlohmann::json>& containers) {
  return free_volumes(name, volume_users(containers));
}

Result<SandboxVolumes> free_volumes(const std::string& name, const std::map<std::string, int>& users) {
  // The template's names, free: what else exists does not matter.
  const SandboxVolumes base = template_volumes(name);
  if (!users.count(base.home) && !users.count(base.host_keys)) return base;
  auto existing = volume_names();
  if (!existing) return std::move(existing).take_error();
  return choose_volumes(name, *existing, users);
}

void remove_unused_volumes(const SandboxVolumes& volumes) {
  // Both engines refuse to remove a volume that a container, running or
  // not, still mounts, and remove the other volumes of the call all the
  // same; a missing one is passed over. Never with -f: Podman's would
  // remove the containers that mount it.
  RunOptions o;
  o.output = OutputMode::Null;
  (void)run_engine_query({"volume", "rm", volumes.home, volumes.host_keys}, o);
}

}  // namespace dorvex
