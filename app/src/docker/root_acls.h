#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace dorvex {

// The POSIX ACLs of a sandbox's root file system. The engines' commit and
// export carry no ACL, so a recreation reads them in the old container
// before its file system is saved and sets them again in the new one once
// it runs. Only the root file system's own mount is walked: the volumes and
// the shared folders stay where they are, with their ACLs.

// The ACLs that differ from the plain mode bits, as getfacl's dump (paths
// absolute, ids numeric), of a running container: "" when there are none
// or the sandbox has no getfacl (without the tool no ACL is set either);
// none when the container could not be read. Larger than
// kMaxRootAclDump: none.
std::optional<std::string> read_root_acls(const std::string& container);
inline constexpr std::size_t kMaxRootAclDump = std::size_t{64} << 20;

// Sets such a dump again in a running container (setfacl --restore).
Status restore_root_acls(const std::string& container, const std::string& dump);

// The engine arguments of both, for tests.
std::vector<std::string> read_root_acls_args(const std::string& container);
std::vector<std::string> restore_root_acls_args(const std::string& container);

}  // namespace dorvex
