/*
 * Drives the container engine through its command line: it builds argument lists, runs them, and
 * turns the text or JSON that comes back into states, ports, mounts and volumes. Commands built by
 * engine() go through run_noted_engine_command or, in pairs, run_engine_pipe; other lookups use
 * run_engine_query or shared_engine_query. Most functions keep two failures apart, a command that
 * gave no result and an engine that answered with a non-zero exit, and differ in what they make of
 * the second. Creating a sandbox checks its folders and writes the filter profile before the
 * engine is asked. Keys are installed by shell scripts run inside the container.
 */
#include "docker/container.h"

#include <set>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "detect.h"
#include "docker/busy_names.h"
#include "docker/cli.h"
#include "docker/engine_query.h"
#include "docker/names.h"
#include "docker/probe.h"
#include "docker/recent_answers.h"
#include "docker/sandbox_checks.h"
#include "docker/sandbox_network.h"
#include "docker/sandbox_security.h"
#include "json/bounded.h"
#include "platform/process.h"

namespace dorvex {
namespace {

EngineCommand engine(const std::vector<std::string>& args) {
  EngineCommand cmd = runtime_command();
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  // A commit, an export and an import copy the sandbox's whole file system,
  // and Podman's commit and import stage it in a temporary folder: the one
  // the engine is configured to use (/var/tmp by default), never the
  // program's own TMPDIR, which may be a small tmpfs.
  if (!args.empty() && (args.front() == "commit" || args.front() == "export" || args.front() == "import")) {
    // The first argument alone decides this, so the subcommand has to stand in front; with an
    // option before it the command would keep the short limit.
    cmd.time_limit = engine_command_limit(EngineWork::Long);
    cmd.unset_env.push_back("TMPDIR");
  }
  return cmd;
}

// A false RunResult means the command gave no result, a timeout for example. A non-zero exit is a
// true result whose success() is false, so callers test both, in that order, before they read the
// output.
RunResult capture(const std::vector<std::string>& args) { return run_noted_engine_command(engine(args), {}); }

RunResult silent(const std::vector<std::string>& args) {
  RunOptions o;
  o.output = OutputMode::Null;
  return run_noted_engine_command(engine(args), o);
}

std::string stdout_text(const RunResult& r) { return text::decode_utf8_lossy(r.output().out); }
// Declared early for container_exists; the definition stands further down, next to the functions
// that share its parsing.
std::optional<nlohmann::json> first_object(std::string_view inspect_output);
std::string stderr_trimmed(const RunResult& r) {
  return std::string(text::trim(text::decode_utf8_lossy(r.output().err)));
}

}  // namespace

// Folds a failed run and a non-zero exit into one empty answer, so callers cannot tell a missing
// container from an engine that is down.
std::optional<std::string> engine_output(const std::vector<std::string>& args) {
  const RunResult r = run_engine_query(args);
  if (!r || !r.output().success()) return std::nullopt;
  return stdout_text(r);
}

// Trimming lets the word come straight from a command's output, newline included. Words outside
// the lists, such as "dead" or "removing", end as "Unknown".
std::string state_word(std::string_view engine_state) {
  const auto s = text::trim(engine_state);
  if (s == "running") return "Running";
  if (s == "exited" || s == "created") return "Stopped";
  if (s == "paused") return "Suspended";
  if (s == "restarting") return "Starting";
  // Podman 4.3 fills the listing's state column with its status text
  // ("Up 5 minutes ago", "Exited (0) 2 seconds ago"); read as unknown, a
  // running Podman sandbox would be shown, and synced, as stopped.
  if (s.rfind("Up ", 0) == 0) return "Running";
  if (s == "Created" || s.rfind("Exited (", 0) == 0) return "Stopped";
  if (s == "Paused") return "Suspended";
  return "Unknown";
}

Status run_runtime_checked(const std::vector<std::string>& args) {
  const RunResult r = capture(args);
  if (!r) return fail(r.error().message);
  if (r.output().success()) return {};
  return fail("docker " + text::join(args, " ") + " failed: " + stderr_trimmed(r));
}

// Both ends are judged, because a reader can succeed on input that a failing writer cut short. If
// both fail, the message names the writer first and the reader after a semicolon.
Status run_runtime_piped(const std::vector<std::string>& writer, const std::vector<std::string>& reader) {
  const PipeResults r = run_engine_pipe(engine(writer), engine(reader));
  const std::string program = bare_program_name(chosen_runtime());
  std::vector<std::string> failures;
  // The pairs hold pointers, so neither the results with their captured output nor the argument
  // lists are copied.
  for (const auto& [result, args] : {std::pair{&r.writer, &writer}, std::pair{&r.reader, &reader}}) {
    if (!*result) {
      failures.push_back(program + " " + text::join(*args, " ") + " failed: " + result->error().message);
    } else if (!result->output().success()) {
      failures.push_back(program + " " + text::join(*args, " ") + " failed: " + stderr_trimmed(*result));
    }
  }
  if (failures.empty()) return {};
  return fail(text::join(failures, "; "));
}

// The output is trimmed so that a one-line answer, such as the ID that create prints, can be used
// as a value.
Result<std::string> run_runtime_output(const std::vector<std::string>& args) {
  const RunResult r = capture(args);
  if (!r) return fail(r.error().message);
  if (!r.output().success()) return fail("docker " + text::join(args, " ") + " failed: " + stderr_trimmed(r));
  return std::string(text::trim(stdout_text(r)));
}

// C:\Users\me becomes C:/Users/me. Elsewhere a backslash is an ordinary character of a file name,
// so the path has to stay as it is.
std::string mount_source(std::string_view host_path, bool windows_paths) {
  return windows_paths ? text::replace_all(host_path, "\\", "/") : std::string(host_path);
}

// list_sandboxes reads the three fields by position, so their order and the "|" between them must
// change in both places together. The -a brings in stopped containers too.
std::vector<std::string> sandbox_listing_args() {
  return {"ps", "-a", "--filter", std::string("label=") + kContainerLabel, "--format", "{{.Names}}|{{.State}}|{{.Ports}}"};
}

// An empty map can mean no sandboxes, an engine that is not ready, a timeout or a non-zero exit.
// An error is left for a query that failed in another way while the probe still calls the engine
// ready.
Result<std::map<std::string, ContainerInfo>> list_sandboxes(bool fresh, std::vector<std::string>* backups) {
  std::map<std::string, ContainerInfo> out;
  if (!runtime_engine_ready()) return out;
  const RunResult r = shared_engine_query(sandbox_listing_args(), fresh);
  // An engine that does not answer within the limit lists nothing, as one
  // that is down does.
  if (!r && r.error().kind == RunFailure::TimedOut) return out;
  // Asked on the engine's last answer: the probe says whether it is gone.
  if (!r && !runtime_engine_ready()) return out;
  if (!r) return fail(r.error().message);
  if (!r.output().success()) return out;
  const std::string listing = stdout_text(r);
  for (std::string_view line : text::lines(listing)) {
    const auto fields = text::split(line, '|');
    if (fields.size() < 3) continue;
    const std::string name(text::trim(fields[0]));
    // Backups are sorted out before the busy check, so a caller that passes a list gets their
    // names even while they are marked busy.
    if (is_backup_container_name(name)) {
      if (backups) backups->push_back(name);
      continue;
    }
    // Asked after the engine has answered, so a name marked busy while the query ran is left out
    // as well.
    if (is_busy(name)) continue;
    ContainerInfo info;
    info.state = state_word(fields[1]);
    info.ssh_port = parse_host_port(text::trim(fields[2]));
    // The SSH port is published on the loopback address, so that is where a running sandbox is
    // reached; in the other states the list stays empty.
    if (info.state == "Running") info.ips = {"127.0.0.1"};
    out[name] = std::move(info);
  }
  return out;
}

std::optional<std::uint16_t> parse_host_port(std::string_view ports) {
  for (std::string_view piece : text::split(ports, ',')) {
    piece = text::trim(piece);
    const size_t arrow = piece.find("->");
    if (arrow == std::string_view::npos) continue;
    const std::string_view target = piece.substr(arrow + 2);
    // The slash belongs to the test: without it a target of 2222/tcp would pass for port 22.
    if (target.size() < 3 || target.substr(0, 3) != "22/") continue;
    const std::string_view host = piece.substr(0, arrow);
    // The last colon is taken because an IPv6 address has colons of its own: "[::]:2222" gives
    // 2222.
    const size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) continue;
    std::uint16_t port = 0;
    if (text::parse_u16(host.substr(colon + 1), port)) return port;
  }
  return std::nullopt;
}

Result<bool> container_exists(const std::string& name) {
  // The engine resolves a reference that is no container's name as an ID
  // prefix: only a container named exactly so takes the name.
  const RunResult r = capture({"inspect", "--type=container", name});
  if (!r) return fail(r.error().message);
  // A non-zero exit is answered with false whatever the engine said; find_container is the one
  // that tells a missing container from a refusal.
  if (!r.output().success()) return false;
  const auto found = first_object(r.output().out);
  return found && is_named(*found, name);
}

// Goes through state_word like the listing, so both report a sandbox in the same words.
std::optional<std::string> container_status(const std::string& name) {
  const auto out = engine_output({"inspect", "--format", "{{.State.Status}}", name});
  if (!out) return std::nullopt;
  return state_word(*out);
}

std::optional<std::uint16_t> container_ssh_port(const std::string& name) {
  const auto out = engine_output({"port", name, "22/tcp"});
  if (!out) return std::nullopt;
  for (std::string_view line : text::lines(*out)) {
    const size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) continue;
    std::uint16_t port = 0;
    if (text::parse_u16(text::trim(line.substr(colon + 1)), port)) return port;
  }
  return std::nullopt;
}

// A missing key, a value that is no string and an object that is none all read as empty, which
// spares callers the exception that get would throw on another type.
std::string inspect_text(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Every level on the way to the labels must be an object; a missing or null one gives an empty
// string, the same as a label that is not set.
std::string inspect_label(const nlohmann::json& container, const std::string& key) {
  if (!container.is_object()) return {};
  const auto config = container.find("Config");
  if (config == container.end() || !config->is_object()) return {};
  const auto labels = config->find("Labels");
  if (labels == config->end() || !labels->is_object()) return {};
  return inspect_text(*labels, key.c_str());
}

std::vector<SharedFolder> mounts_of_container(const nlohmann::json& container) {
  std::vector<SharedFolder> out;
  if (!container.is_object()) return out;
  const auto mounts = container.find("Mounts");
  if (mounts == container.end() || !mounts->is_array()) return out;
  for (const auto& m : *mounts) {
    if (!m.is_object() || inspect_text(m, "Type") != "bind") continue;
    std::string source = inspect_text(m, "Source");
    std::string destination = inspect_text(m, "Destination");
    if (source.empty() || destination.empty()) continue;
    // These two places belong to the sandbox itself and are filled by sandbox_create_args, so a
    // bind mount there is not reported as a shared folder.
    if (destination == kHostKeysDir || destination == kSandboxHome) continue;
    out.push_back({std::move(source), std::move(destination)});
  }
  return out;
}

std::vector<SharedFolder> mounts_from_inspect(std::string_view inspect_output) {
  const auto doc = json::parse_bounded(inspect_output);
  // The emptiness test has to come before front(), which is undefined on an empty array.
  if (doc.is_discarded() || !doc.is_array() || doc.empty()) return {};
  return mounts_of_container(doc.front());
}

Result<std::map<std::string, nlohmann::json>> inspect_containers(const std::vector<std::string>& names) {
  std::map<std::string, nlohmann::json> out;
  if (names.empty()) return out;
  std::vector<std::string> args = {"inspect"};
  args.insert(args.end(), names.begin(), names.end());
  const RunResult r = run_engine_query(args);
  if (!r) return fail(r.error().message);
  // The exit status is not looked at: if one of several names is missing the engine exits non-zero
  // but still prints the others, and those are kept. Missing names are simply absent from the map.
  const auto doc = json::parse_bounded(r.output().out);
  if (doc.is_discarded() || !doc.is_array()) return out;
  const std::set<std::string> asked(names.begin(), names.end());
  for (const auto& object : doc) {
    if (!object.is_object()) continue;
    // Docker writes the name with a leading "/", Podman without.
    std::string name = inspect_text(object, "Name");
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    // An object without its name can only be the one asked for.
    if (name.empty() && names.size() == 1) name = names.front();
    // The engine may resolve a name as an ID prefix and answer with another container, whose own
    // name was not asked for and is dropped here.
    if (asked.count(name) != 0) out.emplace(std::move(name), object);
  }
  return out;
}

Result<std::map<std::string, std::vector<SharedFolder>>> inspect_mounts_of(const std::vector<std::string>& names) {
  auto objects = inspect_containers(names);
  if (!objects) return std::move(objects).take_error();
  std::map<std::string, std::vector<SharedFolder>> out;
  for (const auto& name : names) {
    const auto it = objects->find(name);
    // Each name asked for gets an entry, an empty one if no container was found, so callers can
    // look names up without a test.
    out[name] = it != objects->end() ? mounts_of_container(it->second) : std::vector<SharedFolder>{};
  }
  return out;
}

// Here a missing container has no mounts and is no error; an error means the query itself gave no
// result.
Result<std::vector<SharedFolder>> inspect_mounts(const std::string& name) {
  const RunResult r = run_engine_query({"inspect", name});
  if (!r) return fail(r.error().message);
  if (!r.output().success()) return std::vector<SharedFolder>{};
  return mounts_from_inspect(r.output().out);
}

namespace {

// The first element of an inspect document, when it is an object.
std::optional<nlohmann::json> first_object(std::string_view inspect_output) {
  auto doc = json::parse_bounded(inspect_output);
  if (doc.is_discarded() || !doc.is_array() || doc.empty() || !doc.front().is_object()) return std::nullopt;
  // Moved out of the local document, so a long inspect answer is not copied.
  return std::move(doc.front());
}

}  // namespace

// There are three outcomes: an error, an empty optional for a container that is not there, and its
// object. The name is put last, so inspect_args must bring the subcommand and its options.
Result<std::optional<nlohmann::json>> find_container(const std::string& name,
                                                     const std::vector<std::string>& inspect_args) {
  std::vector<std::string> args = inspect_args;
  args.push_back(name);
  const RunResult r = capture(args);
  if (!r) return fail(r.error().message);
  if (!r.output().success()) {
    // Only the engine's "no such ..." means missing; an engine that is down
    // or refuses says so in its own words.
    const std::string err = stderr_trimmed(r);
    // The engines write "No such" in differing letter case, hence the lowering. A failure without
    // words also counts as missing, as there is nothing to report.
    if (err.empty() || text::ascii_lower(err).find("no such") != std::string::npos) return std::optional<nlohmann::json>();
    return fail(inspect_refused_message(name, err));
  }
  return first_object(r.output().out);
}

Result<std::map<std::string, nlohmann::json>> find_named_containers(const std::vector<std::string>& names) {
  std::map<std::string, nlohmann::json> out;
  if (names.empty()) return out;
  std::vector<std::string> args = {"inspect", "--type=container"};
  args.insert(args.end(), names.begin(), names.end());
  const RunResult r = capture(args);
  if (!r) return fail(r.error().message);
  if (!r.output().success()) {
    // Both engines print the containers they found and name each missing
    // one with "no such"; an engine that is down or refuses says so in its
    // own words.
    const std::string err = stderr_trimmed(r);
    // One "no such" is enough to go on: with names a and b and only b missing, the exit is
    // non-zero, yet the output holds a, which is parsed below.
    if (!err.empty() && text::ascii_lower(err).find("no such") == std::string::npos) {
      return fail(inspect_refused_message(names.front(), err));
    }
  }
  const auto doc = json::parse_bounded(r.output().out);
  if (doc.is_discarded() || !doc.is_array()) return out;
  for (const auto& object : doc) {
    if (!object.is_object()) continue;
    // A name that is no container's resolves as an ID prefix: only the
    // container named exactly so is that name's.
    for (const auto& name : names) {
      // For a name listed twice, emplace keeps the first entry, so repeated names do no harm.
      if (is_named(object, name)) out.emplace(name, object);
    }
  }
  return out;
}

// inspect_refusal_words recognises an error by this exact text, and inspect_container writes the
// same form by itself, so a new wording has to be carried over there.
std::string inspect_refused_message(const std::string& name, const std::string& engine_words) {
  return "docker inspect " + name + " failed: " + engine_words;
}

// For "web", the error "docker inspect web failed: permission denied" gives "permission denied".
// An error made for another name does not match; find_named_containers puts the first of its names
// in.
std::optional<std::string> inspect_refusal_words(const std::string& name, const std::string& error) {
  const std::string head = inspect_refused_message(name, "");
  if (error.rfind(head, 0) != 0) return std::nullopt;
  return error.substr(head.size());
}

// Unlike find_container, this treats a missing container as an error, so a success holds a JSON
// object.
Result<nlohmann::json> inspect_container(const std::string& name) {
  const RunResult r = capture({"inspect", name});
  if (!r) return fail(r.error().message);
  if (!r.output().success()) return fail("docker inspect " + name + " failed: " + stderr_trimmed(r));
  auto object = first_object(r.output().out);
  if (!object) return fail("docker inspect " + name + " failed: no usable JSON");
  return std::move(*object);
}

// The constant is split at its first "=", so "a=b" asks for the label a with the value b. It needs
// a value: a container without the label reads as empty, which an empty value would match.
bool has_program_label(const nlohmann::json& container) {
  const std::string_view label = kContainerLabel;
  const std::string key(label.substr(0, label.find('=')));
  const std::string value(label.substr(label.find('=') + 1));
  return inspect_label(container, key) == value;
}

// These names are the default both for a new sandbox and for one whose inspect answer lacks a
// mount, so another pattern would lead such sandboxes to different volumes.
SandboxVolumes template_volumes(const std::string& name) {
  return {"dorvex-halvik-home-" + name, "dorvex-halvik-sshkeys-" + name};
}

// The name ends up in a "-v name:path" argument, where a slash would turn it into a host path and
// a colon would shift the fields. "data-1.a" passes; "../x" fails at its first character.
bool is_plain_volume_name(std::string_view name) {
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (name.empty() || !alnum(name.front())) return false;
  for (char c : name) {
    if (!alnum(c) && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

// Starts from the template names and replaces each one for which the container shows a named
// volume at the matching place, so a container with only one of the two keeps the default for the
// other.
Result<SandboxVolumes> volumes_from_inspect(const nlohmann::json& container, const std::string& name) {
  SandboxVolumes out = template_volumes(name);
  const auto mounts = container.find("Mounts");
  if (mounts == container.end() || !mounts->is_array()) return out;
  for (const auto& m : *mounts) {
    if (!m.is_object()) continue;
    const auto type = m.find("Type");
    const auto destination = m.find("Destination");
    const auto volume = m.find("Name");
    if (type == m.end() || *type != "volume" || destination == m.end() || !destination->is_string() ||
        volume == m.end() || !volume->is_string()) {
      continue;
    }
    std::string* slot = *destination == kSandboxHome ? &out.home : *destination == kHostKeysDir ? &out.host_keys : nullptr;
    if (!slot) continue;
    const std::string volume_name = volume->get<std::string>();
    // A name outside the rule ends in an error and not in the default, which would silently point
    // the sandbox at another volume.
    if (!is_plain_volume_name(volume_name)) {
      // The name is printed as an ASCII JSON string: control characters appear escaped, and
      // invalid UTF-8 is replaced where dump would otherwise throw.
      return fail("Tên volume không hợp lệ trong cấu hình của container \"" + name + "\": " +
                  nlohmann::json(volume_name).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    }
    *slot = volume_name;
  }
  return out;
}

std::vector<std::string> sandbox_create_args(const std::string& name, const std::string& image,
                                             const std::vector<SharedFolder>& folders, std::uint16_t port,
                                             const std::optional<SandboxVolumes>& volumes, const SandboxUser& user,
                                             const std::string& network, bool names_filter) {
  // Passing volumes lets a new container take over the data of an earlier one; without them the
  // names follow from the sandbox's own name.
  const SandboxVolumes v = volumes ? *volumes : template_volumes(name);
  std::vector<std::string> args = {
      "create",    "--name",         name,
      "--hostname", name,
      "--label",   kContainerLabel,
      "--restart", "unless-stopped",
      "-p",        "127.0.0.1:" + std::to_string(port) + ":22/tcp",
  };
  const auto security = sandbox_security_args(sandbox_seccomp_path(), names_filter);
  args.insert(args.end(), security.begin(), security.end());
  args.insert(args.end(), {"-v", v.home + ":" + kSandboxHome, "-v", v.host_keys + ":" + kHostKeysDir});
  for (const auto& f : folders) {
    args.push_back("-v");
    args.push_back(mount_source(f.host_path) + ":" + f.vm_path);
  }
  for (auto& a : sandbox_network_args(network)) args.push_back(std::move(a));
  for (auto& a : sandbox_user_create_args(user)) args.push_back(std::move(a));
  // The image divides the list: what stands before it is read by the engine as options, what
  // follows goes to the container's entry point. Options added later belong above this line.
  args.push_back(image);
  for (auto& a : sandbox_user_entrypoint_args(user)) args.push_back(std::move(a));
  return args;
}

Result<std::string> create_sandbox_container(const std::string& name, const std::string& image,
                                             const std::vector<SharedFolder>& folders, std::uint16_t port,
                                             const std::optional<SandboxVolumes>& volumes, const SandboxUser& user,
                                             const std::string& network) {
  // All folders are checked before anything is written or started, so a rejected one leaves
  // nothing behind.
  for (const auto& f : folders) {
    if (Status s = check_mount_values(f); !s) return std::move(s).take_error();
  }
  // Asked once and handed on, so that the profile on disk and the create arguments follow the same
  // answer.
  const bool names_filter = engine_reads_host_filter();
  if (names_filter) {
    if (Status s = write_sandbox_seccomp_profile(); !s) return std::move(s).take_error();
  }
  return run_runtime_output(sandbox_create_args(name, image, folders, port, volumes, user, network, names_filter));
}

// Standard input can be read once but is needed twice, so it is first held in a variable. The
// substitution drops trailing newlines and printf puts one back. The copy under /root/inbox may
// fail without failing the script; the installation may not.
const std::string& authorize_key_script() {
  // Runs as the container's default user (root). The sandbox user owns
  // /home/ubuntu and everything below it, so a link planted there would make
  // root write, chmod or chown another file (/etc/shadow). That part runs as
  // `ubuntu` instead ($1, authorized_keys_script()), with the key lines on its
  // stdin; only the copy under /root/inbox, which the sandbox user cannot
  // reach, is written as root.
  static const std::string script = text::join(
      {
          "set -e",
          "key=\"$(cat)\"",
          "printf '%s\\n' \"$key\" | setpriv --reuid=ubuntu --regid=ubuntu --init-groups bash -c \"$1\"",
          "(mkdir -p /root/inbox && printf '%s\\n' \"$key\" > /root/inbox/authorized_keys) || true",
      },
      "; ");
  return script;
}

// grep compares whole lines as fixed text, so a key already present is not added again and a
// repeated run changes nothing. The loop needs a newline after the last key, which the calling
// script's printf supplies.
const std::string& authorized_keys_script() {
  // A key line is data: grep gets it after -e, so a line beginning with
  // "-" can never be read as an option.
  static const std::string script = text::join(
      {
          "set -e",
          "install -d -m 700 /home/ubuntu/.ssh",
          "touch /home/ubuntu/.ssh/authorized_keys",
          "while IFS= read -r line; do [ -z \"$line\" ] && continue; grep -qxF -e \"$line\" "
          "/home/ubuntu/.ssh/authorized_keys || printf '%s\\n' \"$line\" >> /home/ubuntu/.ssh/authorized_keys; done",
          "chmod 600 /home/ubuntu/.ssh/authorized_keys",
      },
      "; ");
  return script;
}

// After -c and its script, bash takes the next word as $0 and the one after it as $1, so
// "authorize-key" is a mere label and must stay. The -i keeps standard input open for the key.
std::vector<std::string> authorize_key_args(const std::string& name) {
  return {"exec", "-i", name, "bash", "-c", authorize_key_script(), "authorize-key", authorized_keys_script()};
}

namespace {

// Runs one of the key-installing execs with the key lines on its stdin and
// returns what it printed.
Result<std::string> run_key_exec(const std::vector<std::string>& args, const std::string& public_key) {
  RunOptions o;
  o.stdin_mode = StdinMode::Pipe;
  // The key travels as input and not as an argument, so no shell parses its text and no quoting is
  // needed.
  o.stdin_data = public_key;
  const RunResult r = run_noted_engine_command(engine(args), o);
  if (!r) return fail(r.error().message);
  if (!r.output().success()) return fail("không thể cập nhật /home/ubuntu/.ssh/authorized_keys: " + stderr_trimmed(r));
  return stdout_text(r);
}

}  // namespace

Status authorize_key_in_container(const std::string& name, const std::string& public_key) {
  Result<std::string> r = run_key_exec(authorize_key_args(name), public_key);
  if (!r) return std::move(r).take_error();
  return {};
}

// Since cat runs as the condition of an if, its failure does not trip set -e: the key is in, the
// command succeeds and the output is empty. When cat succeeds the files come out run together in
// the given order, ending in one newline.
std::vector<std::string> authorize_key_printing_files_args(const std::string& name,
                                                           const std::vector<std::string>& files) {
  // The files are read only once the key is in: with `set -e` a failed
  // installation ends the script first. Files that cannot all be read
  // print nothing.
  std::vector<std::string> args = {
      "exec", "-i", name, "bash", "-c",
      authorize_key_script() + "; if out=\"$(cat -- \"${@:2}\")\"; then printf '%s\\n' \"$out\"; fi",
      "authorize-key", authorized_keys_script()};
  // The inner script is $1, so the files start at $2, which is what "${@:2}" picks up. Each is an
  // argument of its own, so spaces in a path need no quoting.
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

Result<std::string> authorize_key_printing_files(const std::string& name, const std::string& public_key,
                                                 const std::vector<std::string>& files) {
  return run_key_exec(authorize_key_printing_files_args(name, files), public_key);
}

// The result is dropped on purpose of the cast: an image that is gone or still in use goes
// unreported, and callers cannot count on the removal.
void remove_image(const std::string& image) { (void)silent({"rmi", image}); }

void remove_images(const std::vector<std::string>& images) {
  // Without an image rmi is a usage error, so an empty list starts no command.
  if (images.empty()) return;
  std::vector<std::string> args = {"rmi"};
  args.insert(args.end(), images.begin(), images.end());
  (void)silent(args);
}

}  // namespace dorvex
