#include "docker/recreate.h"

#include <algorithm>
#include <future>
#include <iostream>
#include <memory>
#include <set>
#include <thread>

#include <asio/ip/address_v4.hpp>

#include <nlohmann/json.hpp>

#include "async/after_answer.h"
#include "async/runtime.h"
#include "common/text.h"
#include "detect.h"
#include "docker/busy_names.h"
#include "docker/container.h"
#include "docker/containers_and_image.h"
#include "docker/heal_flatten.h"
#include "docker/heal_images.h"
#include "docker/mount_sources.h"
#include "docker/recreation_lock.h"
#include "docker/root_acls.h"
#include "docker/sandbox_checks.h"
#include "docker/sandbox_network.h"
#include "docker/sandbox_volumes.h"
#include "docker/ssh_port.h"

namespace dorvex {
namespace {

// The old container's volumes, from its inspect object; it must be the
// program's container of exactly this name (a name that reached another
// container by its ID is not found).
Result<SandboxVolumes> volumes_to_keep(const std::string& name, const nlohmann::json& container) {
  if (!is_named(container, name)) return fail(sandbox_not_found_message(name));
  if (!has_program_label(container)) return fail(not_a_sandbox_message(name));
  return volumes_from_inspect(container, name);
}

// The engine's state word in an inspect object ("running", "exited"...).
std::string engine_status(const nlohmann::json& container) {
  const auto state = container.find("State");
  return state != container.end() && state->is_object() ? inspect_text(*state, "Status") : std::string();
}

// The container a failed create left under the name, if any: the
// program's, exactly so named, and not the backup (which has the old ID).
std::string left_by_create(const std::string& name, const std::string& old_id) {
  auto found = find_sandbox(name);
  if (!found || !*found || (*found)->id().empty() || (*found)->id() == old_id) return {};
  return (*found)->id();
}

// Puts the old container back under its name after a failed create or
// start; every step's outcome is ignored. Only the new container goes, by
// its full ID: by name, a reference that is no container's name reaches a
// container whose ID begins with it (the backup's, say).
void roll_back(const std::string& name, const std::string& new_id, const std::string& backup, const std::string& image,
               bool was_running) {
  if (!new_id.empty()) (void)run_runtime_checked({"rm", "-f", new_id});
  if (Status s = run_runtime_checked({"rename", backup, name}); !s) {
    // The sandbox now exists under the backup's name only; say where.
    std::cerr << "[recreate] " << name << ": could not restore the name; the old container is kept as " << backup
              << ": " << s.error() << "\n";
  }
  if (was_running) (void)run_runtime_checked({"start", name});
  remove_image(image);
}

// The old container ran on through the new one's failed start (its stop
// failed): the engine's clean-up of that start can take the port rules it
// needs, so that its port answers "No route to host". It must answer on
// its port; else a restart lays the rules again, and that is checked.
void keep_reachable(const std::string& name, std::optional<std::uint16_t> port) {
  if (!port) return;
  const asio::ip::tcp::endpoint at(asio::ip::address_v4::loopback(), *port);
  if (tcp_connect(at, std::chrono::seconds(2))) return;
  (void)run_runtime_checked({"restart", name});
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (tcp_connect(at, std::chrono::seconds(1))) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::cerr << "[recreate] " << name << ": not reachable on port " << *port << " after the roll-back\n";
}

// After the new container's start: each share's folder must be the one read
// before the create, or the engine mounted another. Rolls back otherwise;
// the old container is started again only when it does not mount the
// replaced folder too.
Status check_started_mounts(const MountSources& sources, const nlohmann::json& old_container, const std::string& name,
                            const std::string& new_id, const std::string& backup, const std::string& image,
                            bool was_running) {
  const auto moved = sources.moved();
  if (!moved) return {};
  const auto old_mounts = mounts_of_container(old_container);
  const bool shared_before = std::any_of(old_mounts.begin(), old_mounts.end(),
                                         [&](const SharedFolder& m) { return m.host_path == moved->host_path; });
  roll_back(name, new_id, backup, image, was_running && !shared_before);
  return fail(moved_source_message(*moved, was_running && shared_before));
}

// The root file system's ACLs, which neither a commit nor an export keeps.
// A running container is read as it runs, by its ID (it is renamed
// meanwhile), beside the steps from its commit (or, where the commit
// pauses the container, which an exec would not get into, from the end of
// the commit) to its create. The read ends before the container is
// stopped. One that has run and stopped is started for the read, once it
// has moved aside and its successor is made, and stopped again (its file
// system may hold ACLs that only it has); one never started holds only its
// image's files. A read
// that fails is said in the log and the recreation goes on: it is what
// restores a lost port, and keeping the sandbox from it would not keep
// the ACLs either.
class RootAclRead {
 public:
  RootAclRead(std::string name, std::string id, const std::string& status)
      : name_(std::move(name)), id_(id.empty() ? name_ : std::move(id)), status_(status) {}

  // A stopped one, once it has moved aside and its successor exists: a
  // recreation that fails before then has not touched it.
  void read_stopped() {
    if (status_ != "exited") return;
    if (Status s = run_runtime_checked({"start", id_}); !s) {
      std::cerr << "[recreate] " << name_ << ": not started to read its ACLs, which the new container lacks: "
                << s.error() << "\n";
      return;
    }
    dump_ = read_root_acls(id_);
    left_running_ = !run_runtime_checked({"stop", id_}).ok();
    read_ = true;
  }

  // Starts the read of a running container; it goes on while the caller works.
  void begin() {
    if (status_ != "running") return;
    try {
      reading_ = std::async(std::launch::async, [id = id_] { return read_root_acls(id); });
    } catch (const std::exception&) {
      dump_ = read_root_acls(id_);  // no thread to spare: now, then
      read_ = true;
    }
  }

  // The dump, "" when there is none to set again; waits for the read.
  const std::string& dump() {
    if (reading_.valid()) {
      dump_ = reading_.get();
      read_ = true;
    }
    if (read_ && !dump_) {
      std::cerr << "[recreate] " << name_ << ": its ACLs could not be read; the new container lacks them\n";
    }
    read_ = false;
    if (!dump_) dump_.emplace();
    return *dump_;
  }
  bool left_running() const { return left_running_; }

 private:
  std::string name_, id_, status_;
  std::optional<std::string> dump_;
  std::future<std::optional<std::string>> reading_;
  bool read_ = false;  // a read ran (and may have failed)
  bool left_running_ = false;  // started for the read, and its stop failed
};

// What a finished recreation leaves: the backup, which no step after the
// start needs, and the heal images nothing uses any more. The recreation
// lock goes with it, so that another recreation of the sandbox, or a
// recovery, waits until the backup is gone.
void clean_up_after(platform::FileLock recreation, const std::string& backup) {
  auto held = std::make_shared<platform::FileLock>(std::move(recreation));
  after_answer([held, backup] {
    const BusyGuard busy = mark_busy({backup});
    (void)run_runtime_checked({"rm", "-f", backup});
    clean_up_heal_images();
  });
}

// The recreation itself; `inspected` is the container's inspect object when
// the caller has read it already, `image` the facts of an image read with it.
Status recreate(const std::string& name, const std::vector<SharedFolder>& mounts, std::uint16_t port,
                const nlohmann::json* inspected, const ImageFacts* image) {
  if (Status s = check_sandbox_name(name); !s) return s;
  for (const auto& m : mounts) {
    if (Status s = check_mount_values(m); !s) return s;
  }
  // Another instance's recreation of this sandbox ends first, and no
  // instance takes this one's backup for one that a killed program left.
  auto recreation = lock_recreation(name);
  if (!recreation) return std::move(recreation).take_error();
  const std::uint64_t stamp = text::unix_seconds_now();
  const std::string tag = heal_image_tag(name, stamp);
  const std::string heal_image = std::string(kHealRepository) + ":" + tag;
  const std::string backup = preheal_name(name, stamp);

  const BusyGuard guard = mark_busy({name, backup});
  const HealImagePin pin(tag);

  // The volumes go with the container, also under a name it was renamed to.
  Result<nlohmann::json> read = inspected ? Result<nlohmann::json>(*inspected) : inspect_container(name);
  if (!read) return std::move(read).take_error();
  const std::string status = engine_status(*read);
  const bool was_running = status == "running";
  auto volumes = volumes_to_keep(name, *read);
  if (!volumes) return std::move(volumes).take_error();
  const MountSources sources(mounts);

  RootAclRead acls(name, inspect_text(*read, "Id"), status);
  // A sandbox on a network of its own keeps it when the network is the
  // program's: that is asked while the file system is saved.
  std::future<Result<std::set<std::string>>> ours;
  if (network_of_container(*read).rfind(template_network(""), 0) == 0 && !on_labelled_network(*read)) {
    try {
      ours = std::async(std::launch::async, program_networks);
    } catch (const std::exception&) {
      // No thread to spare: asked after the save instead.
    }
  }
  // Docker's commit pauses the container, and an exec cannot get into a
  // paused one: there the read begins once the commit is done.
  const bool commit_pauses = chosen_runtime() == Runtime::Docker;
  if (!commit_pauses) acls.begin();
  if (Status s = save_file_system(name, *read, heal_image, image); !s) return s;
  if (commit_pauses) acls.begin();
  // So does its network; one made here goes again when the recreation fails.
  auto network = ours.valid() ? network_to_keep(name, *read, ours.get()) : network_to_keep(name, *read);
  if (!network) {
    remove_image(heal_image);
    return std::move(network).take_error();
  }
  const auto drop_new_network = [&] {
    if (network->made) remove_unused_network(network->name);
  };
  if (Status s = run_runtime_checked({"rename", name, backup}); !s) {
    remove_image(heal_image);
    drop_new_network();
    return s;
  }
  // The user mapping goes with the home volume, whose files belong to it.
  auto created = create_sandbox_container(name, heal_image, mounts, port, *volumes, sandbox_user_of(*read), network->name);
  if (!created) {
    roll_back(name, left_by_create(name, inspect_text(*read, "Id")), backup, heal_image, was_running);
    drop_new_network();
    return std::move(created).take_error();
  }
  // A container that never ran or has exited holds no port.
  acls.read_stopped();
  const bool holds_port = acls.left_running() || (status != "exited" && status != "created");
  const std::string& acl_dump = acls.dump();
  const bool old_stopped = !holds_port || run_runtime_checked({"stop", backup}).ok();
  if (Status s = run_runtime_checked({"start", name}); !s) {
    roll_back(name, *created, backup, heal_image, was_running);
    drop_new_network();
    if (was_running && !old_stopped) keep_reachable(name, inspect_ssh_host_port(*read));
    return s;
  }
  if (Status s = check_started_mounts(sources, *read, name, *created, backup, heal_image, was_running); !s) {
    drop_new_network();
    return s;
  }
  if (Status s = restore_root_acls(name, acl_dump); !s) {
    std::cerr << "[recreate] " << name << ": its ACLs were not all set again: " << s.error() << "\n";
  }
  clean_up_after(std::move(*recreation), backup);
  return {};
}

}  // namespace

std::string preheal_name(const std::string& name, std::uint64_t time_stamp) {
  return name + "-preheal-" + std::to_string(time_stamp);
}

Status recreate_sandbox(const std::string& name, const std::vector<SharedFolder>& mounts, std::uint16_t port) {
  return recreate(name, mounts, port, nullptr, nullptr);
}

Status recreate_keeping_port(const std::string& name, const std::vector<SharedFolder>& mounts,
                             const nlohmann::json* inspected, const ImageFacts* image) {
  if (Status s = check_sandbox_name(name); !s) return s;
  std::optional<nlohmann::json> read;
  if (!inspected) {
    auto found = find_container(name);
    if (found && *found) read = std::move(**found);
    inspected = read ? &*read : nullptr;
  }
  // The live mapping is in the container's object while it runs; the port
  // query is asked only where that object is missing or lacks it.
  std::optional<std::uint16_t> port = inspected ? inspect_live_ssh_port(*inspected) : std::nullopt;
  if (!port && (!inspected || may_publish_port(*inspected))) port = container_ssh_port(name);
  if (!port && inspected) port = inspect_ssh_host_port(*inspected);
  if (!port) return fail("Container chưa từng chạy, không có cổng SSH để giữ lại.");
  return recreate(name, mounts, *port, inspected, image);
}

Result<std::uint16_t> heal_sandbox(const std::string& name) {
  if (Status s = check_sandbox_name(name); !s) return std::move(s).take_error();
  // Without its mounts the sandbox would come back without the user's
  // shared folders: a failing inspect fails the heal. The reading of every
  // container that the port choice needs holds the sandbox's object too;
  // only without it is the sandbox read on its own.
  // The same answer holds the image it runs.
  auto all = inspect_all_containers_and_image_of(name);
  const nlohmann::json* own = nullptr;
  if (all) {
    for (const auto& c : all->containers) {
      if (is_named(c, name)) own = &c;
    }
  }
  auto inspected = own ? Result<nlohmann::json>(*own) : inspect_container(name);
  if (!inspected) return std::move(inspected).take_error();
  const std::vector<SharedFolder> mounts = mounts_of_container(*inspected);
  auto port = all ? pick_sandbox_port(name, all->containers) : pick_sandbox_port(name);
  if (!port) return std::move(port).take_error();
  const ImageFacts* image = all && all->image ? &*all->image : nullptr;
  if (Status s = recreate(name, mounts, port->port(), &*inspected, image); !s) return std::move(s).take_error();
  return port->port();
}

bool is_port_conflict(std::string_view error_text) {
  const std::string lower = text::ascii_lower(error_text);
  return text::contains(lower, "port is already allocated") || text::contains(lower, "address already in use") ||
         (text::contains(lower, "bind for") && text::contains(lower, "failed"));
}

namespace {

// The host port for port 22 in one of an inspect object's port maps
// ("HostConfig"."PortBindings", "NetworkSettings"."Ports").
std::optional<std::uint16_t> ssh_port_in(const nlohmann::json& container, const char* section, const char* map) {
  if (!container.is_object()) return std::nullopt;
  const auto host_config = container.find(section);
  if (host_config == container.end() || !host_config->is_object()) return std::nullopt;
  const auto bindings = host_config->find(map);
  if (bindings == host_config->end() || !bindings->is_object()) return std::nullopt;
  const auto ssh = bindings->find("22/tcp");
  if (ssh == bindings->end() || !ssh->is_array()) return std::nullopt;
  for (const auto& binding : *ssh) {
    if (!binding.is_object()) continue;
    const auto host_port = binding.find("HostPort");
    if (host_port == binding.end() || !host_port->is_string()) continue;
    std::uint16_t port = 0;
    if (text::parse_u16(host_port->get_ref<const std::string&>(), port)) return port;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> inspect_ssh_host_port(const nlohmann::json& container) {
  return ssh_port_in(container, "HostConfig", "PortBindings");
}

bool may_publish_port(const nlohmann::json& container) {
  const std::string status = engine_status(container);
  return status != "exited" && status != "created";
}

std::optional<std::uint16_t> inspect_live_ssh_port(const nlohmann::json& container) {
  if (engine_status(container) != "running") return std::nullopt;
  return ssh_port_in(container, "NetworkSettings", "Ports");
}

}  // namespace dorvex
