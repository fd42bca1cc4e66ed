/*
 * Supplies the engine arguments that restrict a sandbox, and the system call filter file they
 * point to. The filter's text is built into the program and written to the data folder, because
 * the engine is given a path rather than the text.
 */
#include "docker/sandbox_security.h"

#include "app_info.h"
#include "detect.h"
#include "docker/seccomp_profile.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "platform/prerequisites.h"

namespace dorvex {

const std::string& sandbox_seccomp_profile() {
  static const std::string profile = embedded::kSandboxSeccomp;
  return profile;
}

std::filesystem::path sandbox_seccomp_path() {
  // Without a data folder this is a relative path, resolved against the current directory.
  const std::filesystem::path dir =
      platform::app_data_dir().value_or(platform::path_from_utf8(app_info::kIdentifier));
  return dir / platform::path_from_utf8("sandbox-seccomp.json");
}

Status write_sandbox_seccomp_profile() {
  const std::filesystem::path path = sandbox_seccomp_path();
  // An unreadable or differing file is written anew.
  if (auto held = platform::read_file(path); held && *held == sandbox_seccomp_profile()) return {};
  Status written = platform::create_dirs(path.parent_path(), 0700);
  // Runs only once the folder exists; either step's error is reported below with the file's path.
  if (written) written = platform::write_file_atomic(path, sandbox_seccomp_profile(), 0600);
  if (!written) return fail(platform::path_to_utf8(path) + ": " + written.error());
  return {};
}

std::vector<std::string> sandbox_security_args(const std::filesystem::path& profile, bool filter_readable) {
  std::vector<std::string> args = {"--cap-drop", "MKNOD", "--cap-drop", "SETFCAP", "--cap-drop", "FSETID"};
  if (filter_readable) {
    args.push_back("--security-opt");
    args.push_back("seccomp=" + platform::path_to_utf8(profile));
  }
  return args;
}

bool engine_reads_host_filter() {
  // The runtime is asked only where Podman needs a machine.
  return platform::podman_runs_natively() || chosen_runtime() != Runtime::Podman;
}

}  // namespace dorvex
