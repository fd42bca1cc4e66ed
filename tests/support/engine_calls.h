#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "mcp/settings.h"

namespace dorvex::testing {

// Engine calls as the program makes them, for the tests that script their
// answers or look for them in the call log.
using Args = std::vector<std::string>;

// The listing of the program's containers.
inline const Args kListingCall = {"ps", "-a", "--filter", "label=us.brenmoor.dorvex=1",
                                  "--format", "{{.Names}}|{{.State}}|{{.Ports}}"};

// The read of a sandbox's MCP settings file.
inline Args settings_read_call(const std::string& name) {
  return {"exec", "--user", "ubuntu", name, "bash", "-c", read_settings_script()};
}
// Its write up to the script; the text's length follows.
inline Args settings_write_call(const std::string& name) {
  return {"exec", "-i", "--user", "ubuntu", name, "bash", "-c", write_settings_script()};
}
inline bool is_settings_write_call(const Args& args, const std::string& name) {
  const Args head = settings_write_call(name);
  return args.size() == head.size() + 2 && std::equal(head.begin(), head.end(), args.begin());
}

}  // namespace dorvex::testing
