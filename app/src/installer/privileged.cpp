/*
 * Turns an argument vector into a command with administrator rights: unchanged for root, otherwise
 * with pkexec in front. The facts that decide this are gathered apart from the building, so a
 * caller can pass its own.
 */
#include "installer/privileged.h"

#include <filesystem>

#include "platform/path_text.h"
#include "platform/privilege.h"

namespace dorvex {

PrivilegeFacts privilege_facts() { return privilege_facts(platform::host(), platform::running_as_root()); }

PrivilegeFacts privilege_facts(const platform::Host& host, bool as_root) {
  PrivilegeFacts facts;
  facts.as_root = as_root;
  // The first hit wins. Finding none is no error here; privileged_command reports it, and only
  // when pkexec is needed.
  for (const char* place : kPkexecPlaces) {
    if (host.is_existing_file(place)) {
      facts.pkexec = place;
      break;
    }
  }
  return facts;
}

Result<PrivilegedCommand> privileged_command(const std::vector<std::string>& argv, const PrivilegeFacts& facts) {
  // The emptiness test comes first because front() needs an element.
  if (argv.empty() || !platform::path_from_utf8(argv.front()).is_absolute()) {
    return fail("privileged command: the program must be given by its absolute path");
  }
  for (const auto& a : argv) {
    if (a.empty()) return fail("privileged command: empty argument");
  }
  PrivilegedCommand out;
  out.spec.creation_flags = CREATE_NO_WINDOW;
  // For {"/opt/step", "/tmp/a.deb"} root runs /opt/step with one argument; otherwise pkexec runs
  // with both.
  if (facts.as_root) {
    out.spec.program = argv.front();
    out.spec.args.assign(argv.begin() + 1, argv.end());
    out.runner = platform::path_to_utf8(platform::path_from_utf8(argv.front()).filename());
    return out;
  }
  if (!facts.pkexec) return fail(kNoPkexecMessage);
  out.spec.program = *facts.pkexec;
  // The program path is absolute, so pkexec never reads it as an option.
  out.spec.args.insert(out.spec.args.end(), argv.begin(), argv.end());
  // install_debian_package compares this name to tell pkexec's exit codes from the helper's.
  out.runner = "pkexec";
  return out;
}

Result<PrivilegedCommand> privileged_command(const std::vector<std::string>& argv) {
  return privileged_command(argv, privilege_facts());
}

}  // namespace dorvex
