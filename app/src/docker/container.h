#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "docker/sandbox_user.h"
#include "state_types.h"

namespace dorvex {

inline constexpr const char* kContainerLabel = "us.brenmoor.dorvex=1";
inline constexpr const char* kSandboxImage = "dorvex-halvik:local";
inline constexpr const char* kSandboxUser = "ubuntu";
inline constexpr const char* kSandboxHome = "/home/ubuntu";
inline constexpr const char* kHostKeysDir = "/etc/ssh/host_keys";
#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

// One listed container.
struct ContainerInfo {
  std::string state;              // "Running", "Stopped", "Starting", "Suspended", "Unknown"
  std::vector<std::string> ips;   // "127.0.0.1" while running
  std::optional<std::uint16_t> ssh_port;
};

// The engine's state text, trimmed, as a state word.
std::string state_word(std::string_view engine_state);

// The decoded stdout of the chosen engine's CLI with these arguments, when
// it could be started and exited 0 within the query limit; none otherwise.
std::optional<std::string> engine_output(const std::vector<std::string>& args);

// Runs the chosen engine's CLI with the arguments; fails when it cannot be
// started or exits non-zero ("docker {args} failed: {stderr}").
Status run_runtime_checked(const std::vector<std::string>& args);

// Runs the chosen engine's CLI twice at once, the first command's output
// piped into the second's input (run_engine_pipe). Fails when either fails:
// "{engine} {args} failed: {stderr}" of each that failed, the engine being
// the CLI that ran ("podman", "docker"), joined by "; ".
Status run_runtime_piped(const std::vector<std::string>& writer, const std::vector<std::string>& reader);

// The program's containers by name. Empty when the engine does not answer
// or the listing fails; an error only when the CLI cannot be started.
// Names under recreation are left out, and so is every backup of a
// recreation (a name of the backup's form, docker/names): those names go
// to `backups` when given. The listing's answer is shared for a moment
// (recent_answers.h); `fresh` lists now.
Result<std::map<std::string, ContainerInfo>> list_sandboxes(bool fresh = false,
                                                            std::vector<std::string>* backups = nullptr);

// The engine arguments of that listing (shared_engine_query).
std::vector<std::string> sandbox_listing_args();

// The host port published for port 22 in a listing's ports column.
std::optional<std::uint16_t> parse_host_port(std::string_view ports);

Result<bool> container_exists(const std::string& name);
std::optional<std::string> container_status(const std::string& name);
std::optional<std::uint16_t> container_ssh_port(const std::string& name);
// The container's bind mounts other than the two fixed mount points.
Result<std::vector<SharedFolder>> inspect_mounts(const std::string& name);
// The objects of one `inspect` of all these containers, by name. Both
// engines print the objects they find and exit non-zero when a name is
// missing: a container gone meanwhile has no object, as has every one when
// the output is no JSON array. An error only when the CLI cannot be started
// or its output not collected; no call for no names.
Result<std::map<std::string, nlohmann::json>> inspect_containers(const std::vector<std::string>& names);
// The shared folders of each of them, from that one inspect; a container
// without an object has none.
Result<std::map<std::string, std::vector<SharedFolder>>> inspect_mounts_of(const std::vector<std::string>& names);
// The text of member `key` of an inspect object, "" when it has no such
// member or the member is no string.
std::string inspect_text(const nlohmann::json& object, const char* key);
// The value of the container label `key` in an inspect object, "" when
// the container has no such label.
std::string inspect_label(const nlohmann::json& container, const std::string& key);
// The shared folders in an engine's inspect output (a JSON array).
std::vector<SharedFolder> mounts_from_inspect(std::string_view inspect_output);
// The same, of one container's object.
std::vector<SharedFolder> mounts_of_container(const nlohmann::json& container);

// One container's object from `inspect` with these leading arguments
// (the name is appended): none when the inspect exits non-zero or gives no
// object (no such container); an error only when the CLI cannot be started.
Result<std::optional<nlohmann::json>> find_container(const std::string& name,
                                                     const std::vector<std::string>& inspect_args = {"inspect"});
// One `inspect --type=container` of several names, by name: the container
// named exactly so, where there is one. An engine that refuses fails as
// there, under the first name; no call for no names.
Result<std::map<std::string, nlohmann::json>> find_named_containers(const std::vector<std::string>& names);
// The error of an inspect that the engine refused (it is down, say), and
// the engine's own words in such an error (none for any other error: a CLI
// that cannot be started, no such container).
std::string inspect_refused_message(const std::string& name, const std::string& engine_words);
std::optional<std::string> inspect_refusal_words(const std::string& name, const std::string& error);
// The same, where a failing inspect is an error: "docker inspect {name}
// failed: {stderr}", or "no usable JSON" in place of the engine's words.
Result<nlohmann::json> inspect_container(const std::string& name);

// Whether a container's object carries the program's label.
bool has_program_label(const nlohmann::json& container);

// The two named volumes of a sandbox: its home folder and its SSH host keys.
struct SandboxVolumes {
  std::string home;
  std::string host_keys;
  bool operator==(const SandboxVolumes&) const = default;
};
// The volumes named after a sandbox ("dorvex-halvik-home-{}",
// "dorvex-halvik-sshkeys-{}").
SandboxVolumes template_volumes(const std::string& name);
// The volumes a container really mounts at the two fixed points, so that a
// renamed sandbox keeps its own; the template's name for each one that is
// not a named volume there. A name the engine reports that is not a plain
// volume name is refused (inside `-v` it would add mount options).
Result<SandboxVolumes> volumes_from_inspect(const nlohmann::json& container, const std::string& name);
// The engine's volume-name rule: a letter or digit, then letters, digits, "_", "." or "-".
bool is_plain_volume_name(std::string_view name);

// The `create` arguments of a sandbox container (created, not started),
// mounting `volumes` (the template's when none), its user mapped by `user`,
// on `network` (the engine's default when ""), under the program's security
// settings (docker/sandbox_security) and without the capabilities that
// docker/sandbox_network names.
// `names_filter`: whether the engine can read the filter's file
// (engine_reads_host_filter, asked by the caller, which runs the engine).
std::vector<std::string> sandbox_create_args(const std::string& name, const std::string& image,
                                             const std::vector<SharedFolder>& folders, std::uint16_t port,
                                             const std::optional<SandboxVolumes>& volumes = std::nullopt,
                                             const SandboxUser& user = {}, const std::string& network = {},
                                             bool names_filter = true);
// Runs the chosen engine's CLI as run_runtime_checked does; on success its
// trimmed stdout.
Result<std::string> run_runtime_output(const std::vector<std::string>& args);

// The host folder as the engine is given it: on Windows a backslash is a
// separator and becomes "/"; elsewhere it is an ordinary character.
std::string mount_source(std::string_view host_path, bool windows_paths = kWindowsPaths);

// Refuses folders whose values would change what `-v` does (see
// check_mount_values) before the engine is called, and writes the system
// call filter that the arguments name. The new container's ID.
Result<std::string> create_sandbox_container(const std::string& name, const std::string& image,
                                             const std::vector<SharedFolder>& folders, std::uint16_t port,
                                             const std::optional<SandboxVolumes>& volumes = std::nullopt,
                                             const SandboxUser& user = {}, const std::string& network = {});

// The script that adds the key lines read from stdin to the sandbox user's
// authorized keys, each line once. It runs as root and hands the key file's
// part, authorized_keys_script(), to the sandbox user, so that nothing the
// sandbox user placed under its home can redirect root's writes.
const std::string& authorize_key_script();
const std::string& authorized_keys_script();
// The `exec` arguments that run it in the container.
std::vector<std::string> authorize_key_args(const std::string& name);
Status authorize_key_in_container(const std::string& name, const std::string& public_key);
// The same in one `exec` that then prints these files of the container,
// whole, or nothing when one of them cannot be read. The error is the
// installation's.
std::vector<std::string> authorize_key_printing_files_args(const std::string& name,
                                                           const std::vector<std::string>& files);
Result<std::string> authorize_key_printing_files(const std::string& name, const std::string& public_key,
                                                 const std::vector<std::string>& files);

// Best effort: the outcome is ignored.
void remove_image(const std::string& image);
// All of them in one call (none for none); the engine removes those it can.
void remove_images(const std::vector<std::string>& images);

}  // namespace dorvex
