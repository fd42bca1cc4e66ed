#pragma once

namespace dorvex {

// The container engine the program drives; chosen once per process.
enum class Runtime { Docker, Podman };

inline const char* bare_program_name(Runtime r) { return r == Runtime::Docker ? "docker" : "podman"; }
inline const char* runtime_label_of(Runtime r) { return r == Runtime::Docker ? "Docker" : "Podman"; }

}  // namespace dorvex
