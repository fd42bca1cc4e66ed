/*
 * Builds the JSON form of the state from the inside out: folders go into entries, entries into the
 * list, the list into the state, which is then dumped as text. ordered_json keeps insertion order,
 * so the order of the assignments is the order of the keys in the output.
 */
#include "json/records.h"

namespace dorvex::json {

nlohmann::ordered_json to_json(const SharedFolder& f) {
  nlohmann::ordered_json j;
  j["host_path"] = f.host_path;
  j["vm_path"] = f.vm_path;
  return j;
}

nlohmann::ordered_json to_json(const VmEntry& e) {
  nlohmann::ordered_json j;
  j["vm_name"] = e.vm_name;
  j["key_path"] = e.key_path;
  j["host_alias"] = e.host_alias;
  // Both arms are wrapped to give the conditional one type.
  j["last_ip"] = e.last_ip ? nlohmann::ordered_json(*e.last_ip) : nlohmann::ordered_json(nullptr);
  // Starting from an explicit array makes an empty list print as [] and not null, which
  // read_app_state would reject.
  auto mounts = nlohmann::ordered_json::array();
  for (const auto& m : e.mounts) mounts.push_back(to_json(m));
  j["mounts"] = std::move(mounts);
  return j;
}

nlohmann::ordered_json to_json(const std::vector<VmEntry>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& e : list) out.push_back(to_json(e));
  return out;
}

nlohmann::ordered_json to_json(const AppState& s) {
  nlohmann::ordered_json j;
  j["vms"] = to_json(s.vms);
  j["runtime_check_skipped"] = s.runtime_check_skipped;
  return j;
}

Result<std::string> render_state_file(const AppState& s) {
  try {
    // Strings reach us as UTF-8; a byte that is not is an error, not a
    // silently changed file.
    return to_json(s).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace dorvex::json
