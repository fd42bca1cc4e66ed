/*
 * Builds the table that maps each command name to its body and to the kind of thread it runs on. A
 * body reads its arguments, calls the function that does the work and turns the outcome into JSON
 * or an error. All arguments are read before the work starts, and the first bad one ends the call,
 * so a rejected argument leaves nothing half done. The bodies capture nothing: what they need of
 * the program comes through the call's app handle.
 */
#include "main/commands.h"

#include "app_info.h"
#include "docker/listing.h"
#include "docker/reauthorize.h"
#include "docker/sandbox_rename.h"
#include "docker/shared_folders.h"
#include "docker/sandbox_actions.h"
#include "docker/sandbox_create.h"
#include "installer/engine_start.h"
#include "installer/ide_launch.h"
#include "installer/preflight.h"
#include "installer/ssh_client_install.h"
#include "installer/update_commands.h"
#include "json/describe.h"
#include "json/records.h"
#include "mcp/commands.h"
#include "state.h"
#include "sync/sync.h"

namespace dorvex {
namespace {

using Table = std::map<std::string, CommandSpec, std::less<>>;

// An absent image size becomes null, which the page can tell from a size of 0. The containers
// start as an empty object, so that with none the answer is {"image_size":null,"containers":{}}
// and the key is still there.
OrderedJson sizes_json(const SandboxSizes& s) {
  OrderedJson j;
  j["image_size"] = s.image_size ? OrderedJson(*s.image_size) : OrderedJson(nullptr);
  j["containers"] = OrderedJson::object();
  for (const auto& [name, size] : s.containers) j["containers"][name] = size;
  return j;
}

// A body that answers null on success.
Result<OrderedJson> null_or(Status s) {
  if (!s) return std::move(s).take_error();
  return OrderedJson(nullptr);
}

void add_sandbox_listing(Table& t) {
  t["list_vms"] = {RunOn::Task, [](const CommandCall& call) -> Result<OrderedJson> {
                     auto vms = list_vms(*call.app);
                     if (!vms) return std::move(vms).take_error();
                     return json::to_json(*vms);
                   }};
  t["suggest_vm_name"] = {RunOn::Task, [](const CommandCall& call) -> Result<OrderedJson> {
                            // The base may be left out or null; suggest_vm_name() then gets an
                            // empty optional, and only a value that is not a string is refused.
                            auto base = ArgReader(call).optional_text("base");
                            if (!base) return std::move(base).take_error();
                            auto name = suggest_vm_name(*base);
                            if (!name) return std::move(name).take_error();
                            return OrderedJson(*name);
                          }};
  t["sandbox_sizes"] = {RunOn::Task, [](const CommandCall&) -> Result<OrderedJson> {
                          // sandbox_sizes() returns plain sizes and no Result, so there is no
                          // error to pass on; a size it lacks shows up as null in the answer.
                          return sizes_json(sandbox_sizes());
                        }};
}

// `opts` as the record InstallOpts: an object whose two keys are strings.
Result<InstallOpts> read_install_opts(const CommandCall& call) {
  const ArgReader args(call);
  auto value = args.required("opts");
  if (!value) return std::move(value).take_error();
  // The first star opens the Result, the second follows the pointer into the call's arguments.
  // Nothing is copied, so the reference must not outlive the call.
  const Json& opts = **value;
  if (!opts.is_object()) return args.arg_error("opts", json::invalid_type(opts, "struct InstallOpts"));
  // Members are checked in the object's (sorted) order, then the missing ones.
  for (const auto& [key, v] : opts.items()) {
    // A wrong type is reported before a missing key: {"key_name": 5} fails for the number,
    // although vm_name is missing as well. A null is no string and fails here too, while keys
    // other than these two are ignored.
    if ((key == "vm_name" || key == "key_name") && !v.is_string()) {
      return args.arg_error("opts", json::invalid_type(v, "a string"));
    }
  }
  InstallOpts out;
  // vm_name comes first, so an empty object reports that one as missing. The loop above has
  // already proved that a key found here holds a string, so get() cannot throw for its type.
  for (const char* key : {"vm_name", "key_name"}) {
    const auto it = opts.find(key);
    if (it == opts.end()) return args.arg_error("opts", std::string("missing field `") + key + "`");
    (std::string_view(key) == "vm_name" ? out.vm_name : out.key_name) = it->get<std::string>();
  }
  return out;
}

void add_sandbox_creation(Table& t) {
  t["install_vm"] = {RunOn::Task, [](const CommandCall& call) -> Result<OrderedJson> {
                       auto opts = read_install_opts(call);
                       if (!opts) return std::move(opts).take_error();
                       // A failed install returns before the sandbox is forgotten, so what is
                       // remembered under that name stays as it was.
                       auto address = install_vm(*call.app, *opts, *system_clock());
                       if (!address) return std::move(address).take_error();
                       // A new sandbox under an old name gets its MCP settings.
                       forget_synced_sandbox(opts->vm_name);
                       return OrderedJson(*address);
                     }};
}

// Takes the whole Result, so that sync_now and vm_action can pass their pass's outcome straight in
// and answer in the same form.
Result<OrderedJson> sync_json(Result<SyncResult> r) {
  if (!r) return std::move(r).take_error();
  return to_json(*r);
}

// Shared by the two MCP commands below: both answer with the list of server statuses, so the page
// can read either answer the same way.
Result<OrderedJson> statuses_json(Result<std::vector<McpServerStatus>> r) {
  if (!r) return std::move(r).take_error();
  return to_json(*r);
}

void add_sync_and_mcp(Table& t) {
  t["sync_now"] = {RunOn::Task, [](const CommandCall& call) -> Result<OrderedJson> {
                     return sync_json(sync_once(*call.app));
                   }};
  t["set_vm_mcp_enabled"] = {RunOn::Task, [](const CommandCall& call) -> Result<OrderedJson> {
                               const ArgReader args(call);
                               // The arguments are checked one after the other, so a call that
                               // lacks all three hears only about `name`.
                               auto name = args.text("name");
                               if (!name) return std::move(name).take_error();
                               auto server = args.text("serverId");
                               if (!server) return std::move(server).take_error();
                               // Only JSON true or false will do; the text "true" or the number 1
                               // is refused.
                               auto enabled = args.boolean("enabled");
                               if (!enabled) return std::move(enabled).take_error();
                               return statuses_json(set_vm_mcp_enabled(*call.app, *name, *server, *enabled));
                             }};
  t["ensure_vm_mcp"] = {RunOn::Task, [](const CommandCall& call) -> Result<OrderedJson> {
                          auto name = ArgReader(call).text("name");
                          if (!name) return std::move(name).take_error();
                          return statuses_json(ensure_vm_mcp(*call.app, *name));
                        }};
}

void add_sandbox_actions(Table& t) {
  t["vm_action"] = {RunOn::Task, [](const CommandCall& call) -> Result<OrderedJson> {
                      const ArgReader args(call);
                      auto name = args.text("name");
                      if (!name) return std::move(name).take_error();
                      auto action = args.text("action");
                      if (!action) return std::move(action).take_error();
                      // The order matters: a failed action returns here without a pass. Once the
                      // action is done, the answer is that of the pass, so a rejected call can
                      // mean that the action worked and the pass after it failed.
                      if (auto s = sandbox_action(*name, *action); !s) return std::move(s).take_error();
                      // A pass that starts after the action, so that it sees it.
                      return sync_json(sync_after_change(*call.app));
                    }};
  t["remove_vm"] = {RunOn::Task, [](const CommandCall& call) -> Result<OrderedJson> {
                      auto name = ArgReader(call).text("name");
                      if (!name) return std::move(name).take_error();
                      // Kept in a variable because it is used twice: first to decide whether to
                      // forget the name, then as the answer. It may be moved from only at the last
                      // use.
                      auto removed = remove_vm(*call.app, *name);
                      // A new sandbox under this name gets its MCP settings again.
                      if (removed) forget_synced_sandbox(*name);
                      return null_or(std::move(removed));
                    }};
}

void add_sandbox_changes(Table& t) {
  t["add_shared_folder"] = {RunOn::Task, [](const CommandCall& call) -> Result<OrderedJson> {
                              const ArgReader args(call);
                              auto name = args.text("name");
                              if (!name) return std::move(name).take_error();
                              auto host_path = args.text("hostPath");
                              if (!host_path) return std::move(host_path).take_error();
                              // Optional here, so add_shared_folder() also has to deal with an
                              // empty value; remove_shared_folder below insists on the path, since
                              // it tells which of the sandbox's folders is to go.
                              auto vm_path = args.optional_text("vmPath");
                              if (!vm_path) return std::move(vm_path).take_error();
                              auto folder = add_shared_folder(*call.app, *name, *host_path, *vm_path);
                              if (!folder) return std::move(folder).take_error();
                              // Answers with the folder that add_shared_folder() returned rather
                              // than null, so the caller need not list the sandboxes again to see
                              // what was added.
                              return json::to_json(*folder);
                            }};
  t["remove_shared_folder"] = {RunOn::Task, [](const CommandCall& call) -> Result<OrderedJson> {
                                 const ArgReader args(call);
                                 auto name = args.text("name");
                                 if (!name) return std::move(name).take_error();
                                 auto vm_path = args.text("vmPath");
                                 if (!vm_path) return std::move(vm_path).take_error();
                                 return null_or(remove_shared_folder(*call.app, *name, *vm_path));
                               }};
  t["rename_vm"] = {RunOn::Task, [](const CommandCall& call) -> Result<OrderedJson> {
                      const ArgReader args(call);
                      auto name = args.text("name");
                      if (!name) return std::move(name).take_error();
                      auto new_name = args.text("newName");
                      if (!new_name) return std::move(new_name).take_error();
                      // Both names are plain required texts at this point; whether the new one is
                      // acceptable is left to rename_vm(), whose error reaches the page unchanged.
                      return null_or(rename_vm(*call.app, *name, *new_name));
                    }};
  t["reauthorize_vm"] = {RunOn::Task, [](const CommandCall& call) -> Result<OrderedJson> {
                           auto name = ArgReader(call).text("name");
                           if (!name) return std::move(name).take_error();
                           return null_or(reauthorize_vm(*call.app, *name));
                         }};
}

void add_prerequisite_commands(Table& t) {
  t["preflight"] = {RunOn::Task, [](const CommandCall& call) -> Result<OrderedJson> {
                      auto report = preflight(*call.app);
                      if (!report) return std::move(report).take_error();
                      return to_json(*report);
                    }};
  // On a thread of its own, because an install can wait long and would otherwise hold one of the
  // runtime's workers.
  t["install_ssh_keygen_now"] = {RunOn::Thread, [](const CommandCall& call) -> Result<OrderedJson> {
                                   return null_or(install_ssh_client(*call.app));
                                 }};
  // Waits for the engine to come up, hence the thread of its own. On success the answer is the
  // label start_engine() gives, not null.
  t["start_docker_desktop"] = {RunOn::Thread, [](const CommandCall&) -> Result<OrderedJson> {
                                 auto label = start_engine();
                                 if (!label) return std::move(label).take_error();
                                 return OrderedJson(*label);
                               }};
  t["launch_kiro"] = {RunOn::Task, [](const CommandCall&) -> Result<OrderedJson> { return null_or(launch_kiro()); }};
}

void add_update_commands(Table& t) {
  t["check_for_updates"] = {RunOn::Thread, [](const CommandCall& call) -> Result<OrderedJson> {
                              auto version = check_for_updates(*call.app);
                              if (!version) return std::move(version).take_error();
                              // There are two layers to open: a failed check was already returned
                              // above, and an empty optional inside a successful one becomes null.
                              // The page thus sees a rejection, null or a version text as three
                              // different outcomes.
                              return *version ? OrderedJson(**version) : OrderedJson(nullptr);
                            }};
  t["install_update"] = {RunOn::Thread, [](const CommandCall& call) -> Result<OrderedJson> {
                           auto installed = install_update(*call.app);
                           if (!installed) return std::move(installed).take_error();
                           // The same two layers as in check_for_updates: an empty optional is a
                           // success that answers null, not an error.
                           return *installed ? OrderedJson(**installed) : OrderedJson(nullptr);
                         }};
}

void add_shell_commands(Table& t) {
  // Inline bodies run on the caller's thread before invoke_handler() returns, so they must stay
  // short and never wait; this one only copies a constant.
  t["app_version"] = {RunOn::Inline, [](const CommandCall&) -> Result<OrderedJson> {
                        return OrderedJson(app_info::kVersion);
                      }};
  t["set_runtime_skip"] = {RunOn::Inline, [](const CommandCall& call) -> Result<OrderedJson> {
                             // A call without `skipped` is an error and is not read as false, so a
                             // mistyped key cannot quietly switch the check back on.
                             auto skipped = ArgReader(call).boolean("skipped");
                             if (!skipped) return std::move(skipped).take_error();
                             return null_or(set_runtime_check_skipped(*call.app, *skipped));
                           }};
}

}  // namespace

// The helpers may run in any order because no two of them use the same name. A repeated name would
// not fail: the later assignment would silently replace the earlier entry.
std::map<std::string, CommandSpec, std::less<>> command_table() {
  Table t;
  add_sandbox_listing(t);
  add_sandbox_creation(t);
  add_sandbox_actions(t);
  add_sandbox_changes(t);
  add_sync_and_mcp(t);
  add_prerequisite_commands(t);
  add_shell_commands(t);
  add_update_commands(t);
  return t;
}

}  // namespace dorvex
