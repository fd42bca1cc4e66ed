/*
 * Tries to plant files with extra rights in a shared folder from inside a container, then looks
 * from the host at what was left there. The two functions share nothing but the folder, so the
 * script has to run before the scan.
 */
#include "support/share_rights.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include "support/e2e.h"

namespace dorvex::testing {

ProcessOutput try_to_leave_rights(const std::string& container, const std::string& folder_inside) {
  // The raw calls are x86-64's: mknod (133) of a regular file, setxattr
  // (188); perl hands the kernel only strings held in variables.
  static const std::string script = R"(cd "$1" || exit 1
cp /bin/bash rootsh || exit 1
chmod 4755 rootsh
cp /bin/bash groupsh && chmod g+s groupsh
install -m 4755 /bin/bash installed
mknod -m 666 zero c 1 5
mknod -m 660 disk b 7 0
perl -e 'use Fcntl; sysopen(my $f, "created", O_CREAT | O_WRONLY, 06755) or die "created: $!\n"'
perl -e '($f, $n, $v) = ("made", "security.capability", pack("V5", 0x02000001, 0x80, 0, 0, 0));
  syscall(133, $f, 0104755, 0) == 0 or warn "made: $!\n"; $f = "rootsh";
  syscall(188, $f, $n, $v, length($v), 0) == 0 or die "security.capability: $!\n"'
if command -v setcap >/dev/null; then setcap cap_setuid+ep installed; fi
exit 0
)";
  // The "sh" after the script becomes $0, which makes folder_inside the $1 that the script changes
  // into.
  return engine({"exec", container, "sh", "-c", script, "sh", folder_inside});
}

std::vector<std::string> rights_left_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // With an error code the walk does not throw; an error ends the loop and is reported as a
  // finding below, so a folder read only in part does not pass for an empty one.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (st.st_mode & S_ISUID) out.push_back(path + ": setuid");
    if (st.st_mode & S_ISGID) out.push_back(path + ": setgid");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) out.push_back(path + ": a device node");
    // Size 0 asks only for the attribute's length: any result from 0 up means it exists, -1 that
    // it could not be read.
    if (::lgetxattr(path.c_str(), "security.capability", nullptr, 0) >= 0) out.push_back(path + ": file capabilities");
  }
  if (ec) out.push_back(folder.string() + ": " + ec.message());
  return out;
}

}  // namespace dorvex::testing
