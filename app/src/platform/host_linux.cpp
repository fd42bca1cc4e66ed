/*
 * Answers questions about the machine on Linux: environment variables, files and folders, and the
 * places where programs may be installed. LinuxHost holds no fields, so lookups read the system
 * afresh and one shared object can serve its callers. Failed lookups come back as nullopt, false
 * or a skipped entry. kiro_candidates builds on where, which in turn reads PATH through env.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/text.h"
#include "platform/folders.h"
#include "platform/host.h"
#include "platform/process.h"

extern char** environ;

namespace dorvex::platform {
namespace {

class LinuxHost final : public Host {
 public:
  std::optional<std::string> env(const std::string& name) const override {
    const char* v = std::getenv(name.c_str());
    // A value that is not valid UTF-8 counts as unset, so callers get text they can treat as
    // UTF-8.
    if (!v || !text::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
  }

  std::vector<std::pair<std::string, std::string>> environment() const override {
    std::vector<std::pair<std::string, std::string>> out;
    for (char** e = environ; e && *e; ++e) {
      const std::string_view entry = *e;
      const auto eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return out;
  }

  char dir_separator() const override { return '/'; }
  char path_list_separator() const override { return ':'; }

  bool is_existing_file(const std::string& path) const override {
    struct stat st {};
    // stat follows links: a link to a file counts, a dangling link does not. Devices and sockets
    // pass too, since only directories are ruled out.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  bool exists(const std::string& path) const override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  std::optional<std::vector<DirEntry>> list_dir(const std::string& path) const override {
    DIR* d = ::opendir(path.c_str());
    if (!d) return std::nullopt;
    std::vector<DirEntry> out;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      DirEntry entry;
      // An entry whose name is not UTF-8 stays in the list with its name unset; the lstat below
      // still uses the raw bytes.
      if (text::is_valid_utf8(name)) entry.name = name;
      struct stat st {};
      const std::string full = path + "/" + name;
      if (::lstat(full.c_str(), &st) != 0) continue;  // an entry that cannot be read is skipped
      // lstat describes the link itself, so a link to a folder has is_name_surrogate true and
      // is_dir false.
      entry.is_name_surrogate = S_ISLNK(st.st_mode);
      entry.is_dir = S_ISDIR(st.st_mode);
      out.push_back(std::move(entry));
    }
    ::closedir(d);
    return out;
  }

  std::optional<std::string> canonical_file_name(const std::string& path) const override {
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    // Links are resolved by now, so a link is named after its target. The root folder has an empty
    // file name and gives nullopt.
    const std::string name = canonical.filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
    return name;
  }

  std::string executable_file_name(Runtime r) const override { return bare_program_name(r); }

  std::vector<std::string> fixed_candidates(Runtime r) const override {
    if (r == Runtime::Docker) return {"/usr/local/bin/docker", "/opt/homebrew/bin/docker", "/usr/bin/docker"};
    return {"/opt/podman/bin/podman", "/usr/local/bin/podman", "/opt/homebrew/bin/podman", "/usr/bin/podman"};
  }

  std::vector<std::string> engine_path_folders() const override { return {}; }
  std::vector<std::string> docker_desktop_markers() const override { return {}; }
  std::vector<std::string> cli_install_markers(Runtime) const override { return {}; }

  std::optional<std::string> registry_path_query(const std::string&) const override { return std::nullopt; }

  // Stands in for `where`: every executable of that name along PATH.
  std::optional<std::string> where(const std::string& name, bool) const override {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const std::string path = env("PATH").value_or("");
    std::string out;
    for (std::string_view dir : text::split(path, ':')) {
      // An empty PATH element means the current folder: "/usr/bin::/bin" also tries "./name".
      const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
      struct stat st {};
      // Folders usually carry the execute bit too, so access alone would accept them.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        // One path per line, in PATH order; kiro_candidates splits this text again with
        // text::lines.
        out += candidate + "\n";
      }
    }
    if (out.empty()) return std::nullopt;
    return out;
  }

  bool console_bytes_are_latin1() const override { return false; }

  std::vector<std::string> kiro_candidates() const override {
    // The fixed places are not checked for existence, and one of them can appear twice when PATH
    // also leads there.
    std::vector<std::string> out = {"/usr/share/kiro/kiro", "/opt/Kiro/kiro", "/opt/kiro/kiro"};
    if (auto home = profile_dir()) out.push_back((*home / ".local" / "share" / "kiro" / "kiro").string());
    if (auto found = where("kiro", false)) {
      for (std::string_view line : text::lines(*found)) out.emplace_back(line);
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<const Host> linux_host() {
  static const auto h = std::make_shared<LinuxHost>();
  return h;
}

std::shared_ptr<const Host> native_host() { return linux_host(); }

}  // namespace dorvex::platform
