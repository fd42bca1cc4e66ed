#include "main/commands.h"

#include "app_info.h"
#include "docker/listing.h"
#include "json/records.h"
#include "state.h"

namespace dorvex {
namespace {

using Table = std::map<std::string, CommandSpec, std::less<>>;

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
                            auto base = ArgReader(call).optional_text("base");
                            if (!base) return std::move(base).take_error();
                            auto name = suggest_vm_name(*base);
                            if (!name) return std::move(name).take_error();
                            return OrderedJson(*name);
                          }};
  t["sandbox_sizes"] = {RunOn::Task, [](const CommandCall&) -> Result<OrderedJson> {
                          return sizes_json(sandbox_sizes());
                        }};
}

void add_shell_commands(Table& t) {
  t["app_version"] = {RunOn::Inline, [](const CommandCall&) -> Result<OrderedJson> {
                        return OrderedJson(app_info::kVersion);
                      }};
  t["set_runtime_skip"] = {RunOn::Inline, [](const CommandCall& call) -> Result<OrderedJson> {
                             auto skipped = ArgReader(call).boolean("skipped");
                             if (!skipped) return std::move(skipped).take_error();
                             return null_or(set_runtime_check_skipped(*call.app, *skipped));
                           }};
}

}  // namespace

std::map<std::string, CommandSpec, std::less<>> command_table() {
  Table t;
  add_sandbox_listing(t);
  add_shell_commands(t);
  return t;
}

}  // namespace dorvex
