#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace dorvex {

// What keeps a sandbox from handing rights out through its shares. A share
// is a host folder, and a file the sandbox leaves there runs on the host
// through the host's own path, so a mount option inside does not help: the
// kernel must refuse making such a file at all. Every container is created
// without the capabilities that make a device node (MKNOD), give a file
// capabilities (SETFCAP) or keep a setuid bit through a write (FSETID), and
// under the program's own system call filter, which refuses setting the
// setuid and setgid bits (chmod and its kin, a file or node created with
// them) and keeps the kernel's rarer surfaces out of reach (mount, keyrings,
// BPF, new user namespaces, io_uring, ...).

// The filter, as the engines read it (built from app/config/sandbox_seccomp.json).
const std::string& sandbox_seccomp_profile();

// Where a creation hands it to the engine: "sandbox-seccomp.json" in the
// data folder.
std::filesystem::path sandbox_seccomp_path();

// Writes the filter there (private to the user), unless it already holds it.
Status write_sandbox_seccomp_profile();

// The creation's arguments that apply both, before the image. The filter
// is named only where the engine can read the host's file (`filter_readable`):
// the docker CLI reads it and sends its text, native Podman opens it, but a
// Podman machine (Windows) opens the path inside its machine, where no such
// file is. That host has no setuid programs to fear in a share either.
std::vector<std::string> sandbox_security_args(const std::filesystem::path& profile, bool filter_readable = true);
// Whether the chosen engine reads the host's filter file.
bool engine_reads_host_filter();

}  // namespace dorvex
