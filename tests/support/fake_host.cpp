/*
 * Gives the program two kinds of machine to look for engines on. FakeHost answers from memory
 * alone: paths live in one flat map keyed by their full text, and folders exist only as keys of
 * that map. The other kind passes ordinary questions to the native host but replaces the answers
 * that lead to an engine, so only the programs a test names can be found. Path lookups are exact,
 * with no folding of case and no tidying of separators.
 */
#include "support/fake_host.h"

#include <algorithm>

namespace dorvex::testing {

// Sets only where things would be: the file tree stays empty, so none of these paths exists until
// the test adds it. Both runtimes need an entry in each of the three maps, since the accessors
// read them with at(), which throws on a missing key.
std::shared_ptr<FakeHost> FakeHost::windows() {
  auto h = std::make_shared<FakeHost>();
  h->exe_names = {{Runtime::Docker, "docker.exe"}, {Runtime::Podman, "podman.exe"}};
  h->candidates = {
      {Runtime::Docker,
       {"/usr/local/bin/docker", "/opt/homebrew/bin/docker", "/usr/bin/docker",
        "C:\\Program Files\\Docker\\Docker\\resources\\bin\\docker.exe"}},
      {Runtime::Podman,
       {"/opt/podman/bin/podman", "/usr/local/bin/podman", "/opt/homebrew/bin/podman", "/usr/bin/podman",
        "C:\\Program Files\\RedHat\\Podman\\podman.exe"}}};
  h->cli_markers = {
      {Runtime::Docker,
       {"C:\\Program Files\\Docker\\Docker\\Docker Desktop.exe",
        "C:\\Program Files\\Docker\\Docker\\resources\\bin\\docker.exe"}},
      {Runtime::Podman,
       {"C:\\Program Files\\RedHat\\Podman\\podman.exe",
        "C:\\Program Files\\RedHat\\Podman Desktop\\Podman Desktop.exe"}}};
  h->path_folders = {"C:\\Program Files\\Docker\\Docker\\resources\\bin", "C:\\Program Files\\RedHat\\Podman"};
  h->desktop_markers = {"C:\\Program Files\\Docker\\Docker\\Docker Desktop.exe",
                        "C:\\Program Files\\Docker\\Docker\\resources\\bin\\docker.exe"};
  return h;
}

FakeHost& FakeHost::add(const std::string& path, Kind kind, std::string target) {
  // Adding a path again replaces its kind and target.
  nodes_[path] = Node{kind, std::move(target)};
  // Parents are folders.
  std::string p = parent_of(path);
  // Adding C:\a\b.txt also adds C:\a and C: as folders. The walk can stop at the first known
  // ancestor, because that one's own parents were filled in when it was added.
  while (!p.empty() && !nodes_.count(p)) {
    nodes_[p] = Node{Kind::Dir, {}};
    p = parent_of(p);
  }
  return *this;
}

FakeHost& FakeHost::link(const std::string& path, Kind kind, const std::string& target) {
  return add(path, kind, target);
}

FakeHost& FakeHost::set_env(const std::string& name, const std::string& value) {
  // Keeps each name in the list once, so env() and environment() agree; a changed variable moves
  // to the end.
  unset_env(name);
  env_.emplace_back(name, value);
  return *this;
}

FakeHost& FakeHost::unset_env(const std::string& name) {
  env_.erase(std::remove_if(env_.begin(), env_.end(), [&](const auto& kv) { return kv.first == name; }),
             env_.end());
  return *this;
}

std::optional<std::string> FakeHost::env(const std::string& name) const {
  for (const auto& [k, v] : env_) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::string FakeHost::parent_of(const std::string& path) const {
  const auto pos = path.find_last_of(dir_sep);
  // C:\a has the parent C:, and C: has none. A separator at position 0 also ends the walk, so a
  // bare root never becomes a node.
  if (pos == std::string::npos || pos == 0) return {};
  return path.substr(0, pos);
}

bool FakeHost::is_existing_file(const std::string& path) const {
  const auto it = nodes_.find(path);
  // A link is judged by its own kind; its target is not looked up.
  return it != nodes_.end() && (it->second.kind == Kind::File || it->second.kind == Kind::FileLink);
}

bool FakeHost::exists(const std::string& path) const { return nodes_.count(path) != 0; }

std::optional<std::vector<platform::DirEntry>> FakeHost::list_dir(const std::string& path) const {
  // Counts failed listings too.
  ++listings;
  const auto it = nodes_.find(path);
  // Missing paths and files give nullopt, while an empty folder gives an empty list. Folder links
  // and junctions list what was added beneath their own path, not their target's content.
  if (it == nodes_.end() || it->second.kind == Kind::File || it->second.kind == Kind::FileLink) {
    return std::nullopt;
  }
  std::vector<platform::DirEntry> out;
  for (const auto& [p, node] : nodes_) {
    // Direct children only, found by scanning the whole tree.
    if (parent_of(p) != path) continue;
    platform::DirEntry e;
    // The extra one skips the separator: under C:\a (4 characters), C:\a\b.txt is cut at 5 and
    // gives b.txt.
    e.name = p.substr(path.size() + 1);
    e.is_dir = node.kind == Kind::Dir || node.kind == Kind::DirLink || node.kind == Kind::Junction;
    e.is_name_surrogate = node.kind == Kind::FileLink || node.kind == Kind::DirLink || node.kind == Kind::Junction;
    out.push_back(e);
  }
  return out;
}

std::optional<std::string> FakeHost::canonical_file_name(const std::string& path) const {
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) return std::nullopt;
  // The target need not be in the tree: a link to D:\x\podman.exe answers podman.exe whatever the
  // link is called. Without a target the path's own last part is the answer.
  const std::string& real = it->second.target.empty() ? path : it->second.target;
  const auto pos = real.find_last_of(dir_sep);
  return pos == std::string::npos ? real : real.substr(pos + 1);
}

std::optional<std::string> FakeHost::registry_path_query(const std::string& key) const {
  ++helper_runs;
  const auto it = registry.find(key);
  // A key never set and a key set to nullopt read the same.
  return it == registry.end() ? std::nullopt : it->second;
}

std::optional<std::string> FakeHost::where(const std::string& name, bool) const {
  // Shares its counter with the registry query, and lookups that find nothing count as well.
  ++helper_runs;
  const auto it = where_output.find(name);
  if (it == where_output.end()) return std::nullopt;
  return it->second;
}

namespace {

// The native host with engine discovery closed off: fixed places hold at most the one given
// program for each runtime, and every other source of engine paths answers empty.
class EngineOverrideHost final : public platform::Host {
 public:
  EngineOverrideHost(std::optional<std::string> docker, std::optional<std::string> podman,
                     std::vector<std::string> files = {})
      : base_(platform::native_host()), docker_(std::move(docker)), podman_(std::move(podman)),
        files_(std::move(files)) {}

  std::optional<std::string> env(const std::string& n) const override { return base_->env(n); }
  std::vector<std::pair<std::string, std::string>> environment() const override { return base_->environment(); }
  char dir_separator() const override { return base_->dir_separator(); }
  char path_list_separator() const override { return base_->path_list_separator(); }
  bool is_existing_file(const std::string& p) const override {
    // The extra files show up only here; exists() and list_dir() still report what the native host
    // sees.
    return std::find(files_.begin(), files_.end(), p) != files_.end() || base_->is_existing_file(p);
  }
  bool exists(const std::string& p) const override { return base_->exists(p); }
  std::optional<std::vector<platform::DirEntry>> list_dir(const std::string& p) const override {
    return base_->list_dir(p);
  }
  std::optional<std::string> canonical_file_name(const std::string& p) const override {
    return base_->canonical_file_name(p);
  }
  std::string executable_file_name(Runtime r) const override { return base_->executable_file_name(r); }
  std::vector<std::string> fixed_candidates(Runtime r) const override {
    // Whatever is not Docker gets the podman program.
    const auto& chosen = r == Runtime::Docker ? docker_ : podman_;
    if (chosen) return {*chosen};
    return {};
  }
  std::vector<std::string> engine_path_folders() const override { return {}; }
  std::vector<std::string> docker_desktop_markers() const override { return {}; }
  std::vector<std::string> cli_install_markers(Runtime) const override { return {}; }
  std::optional<std::string> registry_path_query(const std::string&) const override { return std::nullopt; }
  // Only the given programs exist for the resolver: nothing is found on PATH.
  std::optional<std::string> where(const std::string&, bool) const override { return std::nullopt; }
  bool console_bytes_are_latin1() const override { return false; }
  std::vector<std::string> kiro_candidates() const override { return {}; }

 private:
  std::shared_ptr<const platform::Host> base_;
  std::optional<std::string> docker_, podman_;
  std::vector<std::string> files_;
};

}  // namespace

// A runtime passed as nullopt has no fixed place at all, so the resolver cannot find it.
std::shared_ptr<platform::Host> linux_host_with_engines(std::optional<std::string> docker,
                                                        std::optional<std::string> podman) {
  return std::make_shared<EngineOverrideHost>(std::move(docker), std::move(podman));
}

std::shared_ptr<platform::Host> linux_host_with_files(std::vector<std::string> files) {
  return std::make_shared<EngineOverrideHost>(std::nullopt, std::nullopt, std::move(files));
}

}  // namespace dorvex::testing
