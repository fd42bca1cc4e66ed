#include "state.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "app_info.h"
#include "common/text.h"
#include "json/records.h"
#include "json/state_reader.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/path_text.h"

namespace dorvex {
namespace {

// Every change of the state file holds this: the threads of this process
// and every other process of the program (a second window, a script) take
// turns.
platform::FileGuard& state_guard() {
  static platform::FileGuard guard;
  return guard;
}

// The names the state file recorded when this process last read or wrote
// it: the name checks, which run before any state is at hand, ask them.
struct RecordedNames {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
  bool known = false;
};

RecordedNames& recorded_names() {
  static RecordedNames r;
  return r;
}

void note_records(const AppState& state) {
  std::set<std::string, std::less<>> names;
  for (const auto& e : state.vms) names.insert(e.vm_name);
  std::lock_guard lock(recorded_names().mutex);
  recorded_names().names = std::move(names);
  recorded_names().known = true;
}

}  // namespace

bool is_recorded_vm_name(std::string_view name) {
  bool known = false;
  {
    std::lock_guard lock(recorded_names().mutex);
    known = recorded_names().known;
  }
  // Nothing read yet by this process (a command before any listing): the
  // program's own state file, as its application handle names it.
  if (!known) {
    if (auto dir = platform::app_data_dir()) (void)read_state_file(*dir / "state.json");
  }
  std::lock_guard lock(recorded_names().mutex);
  return recorded_names().names.count(name) != 0;
}

std::filesystem::path state_file_path(const AppHandle& app) {
  std::filesystem::path dir;
  if (auto d = app.app_data_dir()) {
    dir = *d;
  } else if (auto fallback = platform::app_data_dir()) {
    dir = *fallback;
  } else {
    dir = app_info::kIdentifier;
  }
  // It names the sandboxes, the key and the shared folders: the owner's only.
  (void)platform::create_private_dirs(dir);
  return dir / "state.json";
}

Result<AppState> read_state_file(const std::filesystem::path& path) {
  if (!platform::exists(path)) {
    note_records(AppState{});
    return AppState{};
  }
  auto bytes = platform::read_file(path);
  if (!bytes) return std::move(bytes).take_error();
  if (!text::is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  auto state = json::read_app_state(*bytes);
  if (state) note_records(*state);
  return state;
}

Status write_state_file(const std::filesystem::path& path, const AppState& state) {
  auto rendered = json::render_state_file(state);
  if (!rendered) return std::move(rendered).take_error();
  if (Status s = platform::write_file_atomic(path, *rendered, 0600, platform::ExistingMode::Replace); !s) return s;
  note_records(state);
  return {};
}

Result<AppState> load_app_state(const AppHandle& app) { return read_state_file(state_file_path(app)); }

Status save_app_state(const AppHandle& app, const AppState& state) {
  const auto path = state_file_path(app);
  auto hold = state_guard().hold(path);
  if (!hold) return std::move(hold).take_error();
  return write_state_file(path, state);
}

Status update_app_state(const AppHandle& app, const std::function<Status(AppState&)>& change) {
  const auto path = state_file_path(app);
  auto hold = state_guard().hold(path);
  if (!hold) return std::move(hold).take_error();
  auto state = read_state_file(path);
  if (!state) return std::move(state).take_error();
  if (Status s = change(*state); !s) return s;
  return write_state_file(path, *state);
}

Status set_runtime_check_skipped(const AppHandle& app, bool skipped) {
  return update_app_state(app, [&](AppState& s) {
    s.runtime_check_skipped = skipped;
    return Status{};
  });
}

Status upsert_vm_entry(const AppHandle& app, const VmEntry& entry) {
  return update_app_state(app, [&](AppState& s) {
    std::erase_if(s.vms, [&](const VmEntry& e) { return e.vm_name == entry.vm_name; });
    s.vms.push_back(entry);
    return Status{};
  });
}

Status remove_vm_entry(const AppHandle& app, const std::string& name) {
  return update_app_state(app, [&](AppState& s) {
    std::erase_if(s.vms, [&](const VmEntry& e) { return e.vm_name == name; });
    return Status{};
  });
}

std::string default_key_path() {
  if (auto home = platform::profile_dir()) return text::decode_utf8_lossy(platform::path_to_utf8(*home / "dorvex_halvik"));
  return "dorvex_halvik";
}

}  // namespace dorvex
