#include "main/commands.h"

#include "app_info.h"

namespace dorvex {

std::map<std::string, CommandSpec, std::less<>> command_table() {
  std::map<std::string, CommandSpec, std::less<>> t;

  t["app_version"] = {RunOn::Inline, [](const CommandCall&) -> Result<OrderedJson> {
                        return OrderedJson(app_info::kVersion);
                      }};

  return t;
}

}  // namespace dorvex
