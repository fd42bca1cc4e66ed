#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"

namespace dorvex::testing {

// A host made of facts: an in-memory file tree, an environment, registry
// and `where` answers. `windows()` gives the facts of a Windows machine.
class FakeHost : public platform::Host {
 public:
  enum class Kind { File, Dir, FileLink, DirLink, Junction };

  static std::shared_ptr<FakeHost> windows();

  FakeHost& file(const std::string& path) { return add(path, Kind::File); }
  FakeHost& dir(const std::string& path) { return add(path, Kind::Dir); }
  // A link or junction; `target` is what canonical_file_name reports.
  FakeHost& link(const std::string& path, Kind kind, const std::string& target = {});
  FakeHost& set_env(const std::string& name, const std::string& value);
  FakeHost& unset_env(const std::string& name);

  std::map<std::string, std::optional<std::string>> registry;  // key -> reg output
  std::map<std::string, std::string> where_output;             // name -> output
  mutable int listings = 0;
  mutable int helper_runs = 0;

  std::optional<std::string> env(const std::string& name) const override;
  std::vector<std::pair<std::string, std::string>> environment() const override { return env_; }
  char dir_separator() const override { return dir_sep; }
  char path_list_separator() const override { return list_sep; }
  bool is_existing_file(const std::string& path) const override;
  bool exists(const std::string& path) const override;
  std::optional<std::vector<platform::DirEntry>> list_dir(const std::string& path) const override;
  std::optional<std::string> canonical_file_name(const std::string& path) const override;
  std::string executable_file_name(Runtime r) const override { return exe_names.at(r); }
  std::vector<std::string> fixed_candidates(Runtime r) const override { return candidates.at(r); }
  std::vector<std::string> engine_path_folders() const override { return path_folders; }
  std::vector<std::string> docker_desktop_markers() const override { return desktop_markers; }
  std::vector<std::string> cli_install_markers(Runtime r) const override { return cli_markers.at(r); }
  std::optional<std::string> registry_path_query(const std::string& key) const override;
  std::optional<std::string> where(const std::string& name, bool with_path_step) const override;
  bool console_bytes_are_latin1() const override { return latin1_console; }
  std::vector<std::string> kiro_candidates() const override { return kiro; }

  char dir_sep = '\\';
  char list_sep = ';';
  bool latin1_console = true;
  std::map<Runtime, std::string> exe_names;
  std::map<Runtime, std::vector<std::string>> candidates;
  std::map<Runtime, std::vector<std::string>> cli_markers;
  std::vector<std::string> path_folders;
  std::vector<std::string> desktop_markers;
  std::vector<std::string> kiro;

 private:
  struct Node {
    Kind kind;
    std::string target;
  };
  FakeHost& add(const std::string& path, Kind kind, std::string target = {});
  std::string parent_of(const std::string& path) const;

  std::map<std::string, Node> nodes_;
  std::vector<std::pair<std::string, std::string>> env_;
};

// The host the tests run on (Linux, or Windows in the Windows build) with the
// engine's fixed places pointing at given programs (the fake engine), so
// tests reach it before anything on PATH.
std::shared_ptr<platform::Host> linux_host_with_engines(std::optional<std::string> docker,
                                                        std::optional<std::string> podman);
// The same without engines, where `files` are files as well as what is on disk.
std::shared_ptr<platform::Host> linux_host_with_files(std::vector<std::string> files);

}  // namespace dorvex::testing
