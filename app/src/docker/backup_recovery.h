#pragma once

#include <string>
#include <vector>

namespace dorvex {

// What a recreation that never reached its end (the program was killed, or
// the backup's removal failed) left, put right as the recreation would have:
//   - a sandbox that exists only as its backup gets its name back: the
//     backup is renamed, so it keeps its volumes, shares, port and state
//     (nothing is started);
//   - a backup beside a complete new container is removed. Complete: a
//     container exactly of the sandbox's name, with the program's label,
//     that mounts the backup's home and host-key volumes;
//   - a backup beside any other container of that name is left alone, with
//     one diagnostic line.
// The newest backup of a sandbox comes first (it holds the latest files).
// A sandbox that this process or any other holds (its sandbox lock, its
// recreation's file lock) is passed over: its recreation is under way.
// `backups` are container names of the backup's form; returns whether any
// container was renamed or removed.
bool recover_backups(const std::vector<std::string>& backups);

}  // namespace dorvex
