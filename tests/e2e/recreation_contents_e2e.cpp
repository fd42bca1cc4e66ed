// A sandbox's root file system, outside its home volume, through its
// recreations entry by entry: a commit (a share added), the export piped
// into an import once its image is deep (a heal, with a temporary folder
// far smaller than the file system), and a commit again (the share taken
// away). Modes, owners, hard links, links, a FIFO, names with a blank and a
// non-ASCII letter, a sparse file, files of the image deleted, and POSIX
// access lists, which the sandbox user's reading relies on.
//
// Not compared, since the engines lose them on every commit or export:
// times, sockets, trusted.* attributes and sparseness (a sparse file comes
// back filled in: its size and content are compared). Device nodes and
// setuid/setgid bits cannot be made in a sandbox at all (its system call
// filter).
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "docker/container.h"
#include "docker/heal_flatten.h"
#include "docker/recreate.h"
#include "docker/sandbox_network.h"
#include "docker/sandbox_user.h"
#include "support/e2e.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using testing::driver_call;
using testing::engine;

// The folders the fixture fills, and the file the sandbox user may read
// only through its access list.
constexpr const char* kFixtureRoots[] = {"/opt", "/srv", "/etc", "/usr/local"};
constexpr const char* kGrantedFile = "/srv/dvx/granted";

// Made as root inside the sandbox.
constexpr const char* kFixture = R"(set -eu
umask 022
mkdir -p /opt/dvx/d751 /opt/dvx/empty /srv/dvx /usr/local/share/dvx /usr/local/bin
printf 'odd mode\n' > /opt/dvx/m604 && chmod 0604 /opt/dvx/m604
chmod 0751 /opt/dvx/d751
mkdir -m 1777 /opt/dvx/sticky
printf 'odd owner\n' > /opt/dvx/owned && chown 1234:4321 /opt/dvx/owned
printf 'the user\n' > /opt/dvx/d751/users && chown 1000:1000 /opt/dvx/d751/users
printf 'two names\n' > /opt/dvx/hard-a && ln /opt/dvx/hard-a /opt/dvx/d751/hard-b
ln -s ../m604 /opt/dvx/d751/relative
ln -s /usr/local/share/dvx/data /opt/dvx/absolute
ln -s /nowhere/at/all /opt/dvx/dangling && chown -h 1234:4321 /opt/dvx/dangling
mkfifo -m 0620 /opt/dvx/fifo
printf 'blank and umlaut\n' > '/opt/dvx/with space ü.txt'
truncate -s 32M /opt/dvx/sparse
printf 'middle' | dd of=/opt/dvx/sparse bs=1 seek=16777216 conv=notrunc status=none
head -c 200M /dev/urandom > /opt/dvx/big
printf 'data\n' > /usr/local/share/dvx/data
printf '#!/bin/sh\necho tool\n' > /usr/local/bin/dvx-tool && chmod 0751 /usr/local/bin/dvx-tool
printf 'value=1\n' > /etc/dvx.conf && chmod 0600 /etc/dvx.conf && chown 1000:1000 /etc/dvx.conf
chmod 0600 /etc/debian_version && chown 1234:4321 /etc/login.defs
rm /etc/motd && rm -r /usr/share/doc/sudo
rm -r /etc/skel && mkdir /etc/skel && printf 'new\n' > /etc/skel/.new
printf 'granted\n' > /srv/dvx/granted && chmod 0640 /srv/dvx/granted
setfacl -m u:ubuntu:r-- /srv/dvx/granted
mkdir -m 0750 /srv/dvx/inheriting
setfacl -m u:ubuntu:r-x /srv/dvx/inheriting
setfacl -d -m u:ubuntu:rwx /srv/dvx/inheriting
printf 'inherited\n' > /srv/dvx/inheriting/file
)";

// One reading of the whole root file system: every entry with its device,
// then the regular files' hashes under the fixture's folders, then their
// access lists (numeric, those with more than the mode's entries).
constexpr const char* kListing = R"(find / -xdev -printf '%D\t%p\t%y\t%#m\t%U\t%G\t%s\t%n\t%i\t%l\n'
echo '=== hashes'
find /opt /srv /etc /usr/local -xdev -type f -exec sha256sum {} +
echo '=== access lists'
getfacl -R -s -p -n /opt /srv /etc /usr/local
)";

struct Contents {
  std::map<std::string, std::string> entries;  // path -> what the listing says of it
  std::string access_lists;  // the getfacl blocks, sorted
};

// The listing as compared: entries on the root file system's own device
// (the engines mount the home volume, /etc/hosts and the like over it),
// hard links as the first name of their group, never inode numbers.
Contents parse_listing(const std::string& out) {
  Contents c;
  const size_t hashes_at = out.find("=== hashes\n");
  const size_t acls_at = out.find("=== access lists\n");
  if (hashes_at == std::string::npos || acls_at == std::string::npos) return c;
  struct Entry {
    std::string dev, path, type, mode, uid, gid, size, links, inode, target;
  };
  std::vector<Entry> entries;
  std::string root_dev;
  std::istringstream lines(out.substr(0, hashes_at));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    size_t start = 0;
    for (int i = 0; i < 9; ++i) {
      const size_t tab = line.find('\t', start);
      if (tab == std::string::npos) break;
      f.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    if (f.size() != 9) continue;
    f.push_back(line.substr(start));
    Entry e{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]};
    if (e.path == "/") root_dev = e.dev;
    entries.push_back(std::move(e));
  }
  std::map<std::string, std::string> first_name;  // inode -> the first of its names
  for (const auto& e : entries) {
    if (e.dev != root_dev || e.type == "d" || e.links == "1") continue;
    auto [it, added] = first_name.emplace(e.inode, e.path);
    if (!added && e.path < it->second) it->second = e.path;
  }
  std::set<std::string> on_root;
  for (const auto& e : entries) {
    if (e.dev != root_dev) continue;
    on_root.insert(e.path);
    std::string text = e.type + " " + e.mode + " " + e.uid + ":" + e.gid;
    // A folder's size and link count are the file system's own matter.
    if (e.type != "d") text += " size " + e.size;
    if (e.type == "l") text += " -> " + e.target;
    if (e.type != "d" && e.links != "1") text += " linked with " + first_name[e.inode] + " (" + e.links + " names)";
    c.entries[e.path] = text;
  }
  std::istringstream sums(out.substr(hashes_at + 11, acls_at - hashes_at - 11));
  while (std::getline(sums, line)) {
    const size_t gap = line.find("  ");
    if (gap == std::string::npos) continue;
    const std::string path = line.substr(gap + 2);
    if (on_root.count(path)) c.entries[path] += " sha256 " + line.substr(0, gap);
  }
  // getfacl walks in the order the folders list their names, which a new
  // layer may change.
  std::vector<std::string> blocks;
  std::string block;
  std::istringstream acl_lines(out.substr(acls_at + 17));
  while (std::getline(acl_lines, line)) {
    if (line.empty()) {
      if (!block.empty()) blocks.push_back(block);
      block.clear();
    } else {
      block += line + "\n";
    }
  }
  if (!block.empty()) blocks.push_back(block);
  std::sort(blocks.begin(), blocks.end());
  for (const auto& b : blocks) c.access_lists += b + "\n";
  return c;
}

// What changed between two listings, one line each (at most 80).
std::string entry_diff(const Contents& before, const Contents& after) {
  std::vector<std::string> lines;
  for (const auto& [path, was] : before.entries) {
    const auto it = after.entries.find(path);
    if (it == after.entries.end()) {
      lines.push_back("  gone:    " + path + "  (" + was + ")");
    } else if (it->second != was) {
      lines.push_back("  changed: " + path + "\n     was  " + was + "\n     now  " + it->second);
    }
  }
  for (const auto& [path, now] : after.entries) {
    if (!before.entries.count(path)) lines.push_back("  new:     " + path + "  (" + now + ")");
  }
  std::string out;
  for (size_t i = 0; i < lines.size() && i < 80; ++i) out += lines[i] + "\n";
  if (lines.size() > 80) out += "  ... and " + std::to_string(lines.size() - 80) + " more\n";
  return out;
}

// The children of this process whose arguments name an engine subcommand.
std::vector<pid_t> children_running(const std::string& subcommand) {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& dir : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid_text = dir.path().filename().string();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(dir.path() / "stat");
    std::string stat_line;
    if (!std::getline(stat, stat_line)) continue;
    // "pid (comm) state ppid ...": the name may hold blanks and brackets.
    const size_t close = stat_line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat_line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (!(rest >> state >> ppid) || ppid != self) continue;
    std::ifstream cmdline(dir.path() / "cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(cmdline, arg, '\0')) {
      if (arg == subcommand) {
        out.push_back(static_cast<pid_t>(std::stol(pid_text)));
        break;
      }
    }
  }
  return out;
}

// A tmpfs of a fixed size over a folder, for as long as the object lives.
// Podman may run in another mount namespace than this test (run-engine
// keeps a namespace of its own that covers a genuine docker CLI, and enters
// its own again for Podman): the tmpfs is mounted there too, so that the
// engine sees the same small folder as the program.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& dir, const std::string& size) : dir_(dir.string()) {
    ok_ = run({"mount", "-t", "tmpfs", "-o", "size=" + size + ",mode=1777", "tmpfs", dir_});
    if (!ok_) return;
    mounted_.push_back({});
    std::error_code ec1, ec2;
    const std::string parent_ns = "/proc/" + std::to_string(::getppid()) + "/ns/mnt";
    const auto mine = std::filesystem::read_symlink("/proc/self/ns/mnt", ec1);
    const auto theirs = std::filesystem::read_symlink(parent_ns, ec2);
    if (!ec1 && !ec2 && mine != theirs) {
      ok_ = run({"nsenter", "--mount=" + parent_ns, "--", "mount", "-t", "tmpfs", "-o", "size=" + size + ",mode=1777",
                 "tmpfs", dir_});
      if (ok_) mounted_.push_back({"nsenter", "--mount=" + parent_ns, "--"});
    }
  }
  ~SmallTmpfs() {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) {
      std::vector<std::string> args = *it;
      args.insert(args.end(), {"umount", dir_});
      run(args);
    }
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  bool run(const std::vector<std::string>& args) {
    const RunResult r = run_process({.program = args.front(), .args = {args.begin() + 1, args.end()}}, {});
    if (!r) {
      error_ = r.error().message;
      return false;
    }
    if (!r.output().success()) error_ = text::join(args, " ") + ": " + r.output().err;
    return r.output().success();
  }

  std::string dir_;
  std::vector<std::vector<std::string>> mounted_;  // each mount's prefix (none: this namespace)
  bool ok_ = false;
  std::string error_;
};

class RecreationContents : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& backup : testing::backups_of(name_)) testing::remove_container(backup);
    testing::remove_container(name_, true);
    testing::remove_container(name_ + "-shallow", false);
    testing::remove_heal_images(name_);
    engine({"rmi", deep_});
  }

  std::string inspect(const std::string& format, const std::string& object, const char* kind = "container") {
    const auto r = engine({kind, "inspect", "--format", format, object});
    EXPECT_TRUE(r.success()) << format << ": " << r.err;
    return std::string(text::trim(r.out));
  }
  int depth_of(const std::string& image) { return std::stoi(inspect("{{len .RootFS.Layers}}", image, "image")); }
  int sandbox_depth() { return depth_of(inspect("{{.Image}}", name_)); }
  ProcessOutput as_root(const std::string& script) { return engine({"exec", name_, "sh", "-c", script}); }

  // Moves the new sandbox, before anything is written in it, onto an image
  // of its own image and tiny layers on top, one layer short of the depth
  // at which a recreation lays the file system down flat: the next
  // recreation commits, the one after it flattens.
  void make_deep(std::uint16_t port) {
    const std::string from = inspect("{{.Config.Image}}", name_);
    const int missing = static_cast<int>(kMaxHealLayers) - 1 - depth_of(from);
    ASSERT_GT(missing, 0);
    testing::TempDir context{"e2e-contents-deep"};
    testing::write_file(context / "layer", "one layer\n");
    std::string dockerfile = "FROM " + from + "\n";
    for (int i = 0; i < missing; ++i) dockerfile += "COPY layer /var/lib/dvx-depth/" + std::to_string(i) + "\n";
    testing::write_file(context / "Dockerfile", dockerfile);
    const auto built = engine({"build", "-q", "-t", deep_, context.path().string()});
    ASSERT_TRUE(built.success()) << built.err;
    ASSERT_EQ(depth_of(deep_), static_cast<int>(kMaxHealLayers) - 1);
    // Created as a recreation creates it: its volumes, its user, its network.
    auto old = inspect_container(name_);
    ASSERT_TRUE(old) << old.error();
    auto volumes = volumes_from_inspect(*old, name_);
    ASSERT_TRUE(volumes) << volumes.error();
    ASSERT_TRUE(engine({"rename", name_, name_ + "-shallow"}).success());
    ASSERT_TRUE(engine({"stop", name_ + "-shallow"}).success());
    auto created =
        create_sandbox_container(name_, deep_, {}, port, *volumes, sandbox_user_of(*old), network_of_container(*old));
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(engine({"start", name_}).success());
    testing::remove_container(name_ + "-shallow", false);
  }

  Contents read_contents() {
    const auto r = as_root(kListing);
    EXPECT_TRUE(r.success()) << "the listing: " << r.err;
    return parse_listing(r.out);
  }

  // The file system as it was first read, after a recreation: every entry,
  // then the access lists and the sandbox user's reading through them.
  void expect_kept(const Contents& before, const std::string& recreation) {
    const Contents after = read_contents();
    EXPECT_FALSE(after.entries.empty()) << "no listing after " << recreation;
    EXPECT_TRUE(after.entries == before.entries)
        << "the root file system changed in " << recreation << " (" << before.entries.size() << " entries before, "
        << after.entries.size() << " after):\n"
        << entry_diff(before, after);
    EXPECT_TRUE(after.access_lists == before.access_lists)
        << "the POSIX access lists were not kept by " << recreation << "; getfacl -R -s -p -n before:\n"
        << before.access_lists << "after:\n"
        << (after.access_lists.empty() ? "(none but the modes' own)\n" : after.access_lists);
    const auto read = engine({"exec", "--user", "ubuntu", name_, "cat", kGrantedFile});
    EXPECT_TRUE(read.success() && read.out == "granted\n")
        << "the sandbox user could not read " << kGrantedFile << " through its access list (user:ubuntu:r--) after "
        << recreation << ": " << read.err;
  }

  std::string name_ = testing::unique_name("e2e-cont");
  std::string deep_ = "localhost/" + name_ + ":deep";
};

TEST_F(RecreationContents, TheRootFileSystemSurvivesACommitAndAFlattenEntryByEntry) {
  if (::geteuid() != 0) GTEST_SKIP() << "the small temporary folder of the flatten is a tmpfs mount (needs root)";
  const auto created = driver_call("install_vm", {{"opts", {{"vm_name", name_}, {"key_name", "dorvex_halvik"}}}});
  ASSERT_TRUE(created.ok) << created.error;
  const auto port = container_ssh_port(name_);
  ASSERT_TRUE(port);
  make_deep(*port);
  if (HasFatalFailure()) return;

  // The access list tools, where the image has none.
  const auto tools = as_root("command -v getfacl >/dev/null || { apt-get update -qq && "
                             "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends acl; }");
  ASSERT_TRUE(tools.success()) << "acl could not be installed: " << tools.err;
  const auto made = as_root(kFixture);
  ASSERT_TRUE(made.success()) << "the fixture: " << made.err;
  const Contents before = read_contents();
  // The fixture as made: the listing sees what it is meant to compare.
  ASSERT_TRUE(before.entries.count("/opt/dvx/fifo")) << entry_diff({}, before);
  EXPECT_EQ(before.entries.at("/opt/dvx/fifo"), "p 0620 0:0 size 0");
  EXPECT_EQ(before.entries.at("/opt/dvx/sticky"), "d 01777 0:0");
  EXPECT_EQ(before.entries.at("/opt/dvx/dangling"), "l 0777 1234:4321 size 15 -> /nowhere/at/all");
  for (const char* name : {"/opt/dvx/hard-a", "/opt/dvx/d751/hard-b"}) {
    EXPECT_NE(before.entries.at(name).find(" linked with /opt/dvx/d751/hard-b (2 names)"), std::string::npos)
        << name << ": " << before.entries.at(name);
  }
  EXPECT_TRUE(before.entries.count("/opt/dvx/with space ü.txt"));
  EXPECT_FALSE(before.entries.count("/etc/motd"));
  EXPECT_FALSE(before.entries.count("/usr/share/doc/sudo"));
  EXPECT_NE(before.access_lists.find("# file: /srv/dvx/granted\n"), std::string::npos) << before.access_lists;
  EXPECT_NE(before.access_lists.find("default:user:1000:rwx\n"), std::string::npos) << before.access_lists;
  const auto granted = engine({"exec", "--user", "ubuntu", name_, "cat", kGrantedFile});
  ASSERT_TRUE(granted.success()) << "the access list grants nothing before any recreation: " << granted.err;

  // A share added: the container is committed on top of its image.
  testing::TempDir share{"e2e-contents-share"};
  std::filesystem::permissions(share.path(), std::filesystem::perms::all);
  const auto added =
      driver_call("add_shared_folder", {{"name", name_}, {"hostPath", share.path().string()}, {"vmPath", nullptr}});
  ASSERT_TRUE(added.ok) << added.error;
  ASSERT_EQ(sandbox_depth(), static_cast<int>(kMaxHealLayers)) << "the share change did not commit";
  expect_kept(before, "the commit of a share change");

  // A heal: the image is as deep as a recreation lets it grow, so the
  // export goes into the import as one layer, with a temporary folder a
  // quarter the size of the big file alone.
  {
    testing::TempDir tmp{"e2e-contents-tmp"};
    std::optional<Result<std::uint16_t>> healed;
    {
      SmallTmpfs small(tmp.path(), "50m");
      ASSERT_TRUE(small.ok()) << "the tmpfs: " << small.error();
      const testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
      ::sleep(1);  // each recreation's backup and image have a name of their own
      auto heal = std::async(std::launch::async, [&] { return heal_sandbox(name_); });
      // An export whose import has ended writes to no one: it is ended so
      // that the failure is reported, not waited for.
      int orphaned_for = 0;
      while (heal.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        const auto exports = children_running("export");
        orphaned_for = !exports.empty() && children_running("import").empty() ? orphaned_for + 1 : 0;
        if (orphaned_for == 10) {
          ADD_FAILURE() << "the export ran on for 10 s after its import had ended; ended it";
          for (const pid_t pid : exports) ::kill(pid, SIGKILL);
        }
      }
      healed = heal.get();
    }
    if (!*healed) {
      ADD_FAILURE() << "the flatten with a temporary folder of 50 MB failed: " << healed->error();
      // Once more with the usual temporary folder, so that what a flatten
      // keeps is still compared.
      ::sleep(1);
      healed = heal_sandbox(name_);
    }
    ASSERT_TRUE(*healed) << healed->error();
  }
  ASSERT_LE(sandbox_depth(), 2) << "the heal did not flatten the image";
  expect_kept(before, "the flatten of a heal");

  // The share taken away: a commit on the flat image.
  ::sleep(1);
  const auto removed = driver_call("remove_shared_folder",
                                   {{"name", name_}, {"vmPath", "/home/ubuntu/" + share.path().filename().string()}});
  ASSERT_TRUE(removed.ok) << removed.error;
  expect_kept(before, "the commit of the share's removal");
}

}  // namespace
}  // namespace dorvex
