#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app_handle.h"
#include "common/result.h"
#include "state_types.h"

namespace dorvex {

// The state file, state.json in the program's data folder (created when
// missing, errors ignored: the read or write after it reports them).
std::filesystem::path state_file_path(const AppHandle& app);

// A missing file (or one whose metadata cannot be read) is the default
// state. Errors: the OS text, "stream did not contain valid UTF-8", or the
// reader's text with its position.
Result<AppState> read_state_file(const std::filesystem::path& path);
// Replaces the whole file; an interrupted write never leaves it cut off.
Status write_state_file(const std::filesystem::path& path, const AppState& state);

Result<AppState> load_app_state(const AppHandle& app);
// Whether the state file, as this process last read or wrote it, records a
// sandbox of this name.
bool is_recorded_vm_name(std::string_view name);
Status save_app_state(const AppHandle& app, const AppState& state);

// Load, change, save, all under the state file's lock (this process's own
// and the lock file beside it, shared with other processes), so that
// concurrent changes never undo each other. Nothing is written when the
// lock, the load or `change` fails.
Status update_app_state(const AppHandle& app, const std::function<Status(AppState&)>& change);

Status set_runtime_check_skipped(const AppHandle& app, bool skipped);
// Replaces every record of the entry's name by the entry, at the end.
Status upsert_vm_entry(const AppHandle& app, const VmEntry& entry);
Status remove_vm_entry(const AppHandle& app, const std::string& name);

// The private key of the program's SSH key pair, directly in the profile
// folder; the bare name when the profile folder is unknown.
std::string default_key_path();

}  // namespace dorvex
