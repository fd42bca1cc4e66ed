#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app_handle.h"
#include "async/clock.h"
#include "common/result.h"

namespace dorvex {

// The options of a new sandbox as the page sends them.
struct InstallOpts {
  std::string vm_name;
  std::string key_name;  // a file name in the profile folder
};

inline constexpr const char* kTemplateLabel = "us.brenmoor.dorvex.template";

// Creates a sandbox from start to finish and returns its address,
// "127.0.0.1". Nothing made before a failing step is undone, but what a
// later step would refuse (an unreadable state file or SSH configuration, a
// key path the Host block cannot carry) is refused before anything is made.
Result<std::string> install_vm(const AppHandle& app, const InstallOpts& opts, Clock& clock);

// 16 lower-case hex digits of FNV-1a over both files, each followed by 0xFF.
Result<std::string> template_hash(const std::filesystem::path& dockerfile, const std::filesystem::path& entrypoint);

// Rebuilds the sandbox image when its template label differs from the
// build files' template id.
Status ensure_sandbox_image(const AppHandle& app);

// The private key's path in the profile folder; "no home dir" without one.
Result<std::filesystem::path> private_key_path(const std::string& key_name);

// The private key's path; the pair is made with ssh-keygen when missing,
// under a lock shared with other processes (".<key name>.lock" beside it).
Result<std::string> ensure_key_pair(const std::string& key_name);

// Waits until an SSH server greets on the loopback port: up to 30 attempts
// of 2 s, a 1 s pause after each failed one.
Status wait_for_sshd(std::uint16_t port, Clock& clock);

// The refusal of a key name that is not a plain file name.
bool is_plain_file_name(const std::string& name);

}  // namespace dorvex
