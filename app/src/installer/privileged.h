#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/host.h"
#include "platform/process.h"

namespace dorvex {

// What decides how a system change is run: directly when the program runs
// as root, else through polkit's pkexec, found at a fixed place.
struct PrivilegeFacts {
  bool as_root = false;
  std::optional<std::string> pkexec;  // absolute path, when present
};

// The fixed places of pkexec, in the order tried.
inline constexpr const char* kPkexecPlaces[] = {"/usr/bin/pkexec", "/bin/pkexec"};

// The facts of this machine and process.
PrivilegeFacts privilege_facts();
// The same rule over given facts: pkexec is the first fixed place that is a
// file on `host`.
PrivilegeFacts privilege_facts(const platform::Host& host, bool as_root);

// A command that runs with administrator rights, and the name its failures
// are reported under ("pkexec", or the program's own file name when run
// directly).
struct PrivilegedCommand {
  ProcessSpec spec;
  std::string runner;
};

// Builds the command for a fixed argument vector whose first element is
// an absolute program path; no element may be empty. Failures: a program
// path that is not absolute, or no pkexec when one is needed.
Result<PrivilegedCommand> privileged_command(const std::vector<std::string>& argv, const PrivilegeFacts& facts);
Result<PrivilegedCommand> privileged_command(const std::vector<std::string>& argv);

// The failure text when pkexec is needed and missing.
inline constexpr const char* kNoPkexecMessage =
    "Không tìm thấy pkexec (polkit) để xin quyền quản trị. Hãy cài gói pkexec, hoặc chạy chương trình với quyền root.";

}  // namespace dorvex
