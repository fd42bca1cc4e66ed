#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docker/runtime.h"

namespace dorvex::platform {

struct DirEntry {
  std::optional<std::string> name;  // none when the name is not valid text
  bool is_dir = false;
  // A symbolic link or junction: never matched or entered by tree searches.
  bool is_name_surrogate = false;
};

// The facts the engine resolver and the installation detection read from
// the operating system. The Windows rules are written against these facts;
// the Linux host supplies Linux facts (":" lists, no registry, no Windows
// folders, a PATH search standing in for `where`), and tests supply either.
class Host {
 public:
  virtual ~Host() = default;

  // A variable's value when it is set to valid text.
  virtual std::optional<std::string> env(const std::string& name) const = 0;
  // Every variable, in the environment's order.
  virtual std::vector<std::pair<std::string, std::string>> environment() const = 0;

  virtual char dir_separator() const = 0;
  virtual char path_list_separator() const = 0;
  std::string join(std::string_view dir, std::string_view name) const;

  // Metadata tests with links followed.
  virtual bool is_existing_file(const std::string& path) const = 0;
  virtual bool exists(const std::string& path) const = 0;
  virtual std::optional<std::vector<DirEntry>> list_dir(const std::string& path) const = 0;
  // Last component of the path with links resolved; none when it cannot be made.
  virtual std::optional<std::string> canonical_file_name(const std::string& path) const = 0;

  // The engine program's file name ("docker.exe" on Windows).
  virtual std::string executable_file_name(Runtime r) const = 0;
  // Fixed places tried first, in order.
  virtual std::vector<std::string> fixed_candidates(Runtime r) const = 0;
  // Folders put in front of a child's PATH when missing from it.
  virtual std::vector<std::string> engine_path_folders() const = 0;
  // Files whose presence means Docker Desktop is installed.
  virtual std::vector<std::string> docker_desktop_markers() const = 0;
  // Further files whose presence means the runtime's CLI is installed.
  virtual std::vector<std::string> cli_install_markers(Runtime r) const = 0;

  // Output of `reg query <key> /v Path`; none when there is no registry or
  // the query fails.
  virtual std::optional<std::string> registry_path_query(const std::string& key) const = 0;
  // What `where <name>` prints, one path a line; none when it fails or
  // finds nothing. `with_path_step`: the engines' folders are added to the
  // search path first.
  virtual std::optional<std::string> where(const std::string& name, bool with_path_step) const = 0;
  // Whether console output bytes are one character each (a Windows
  // console code page) rather than UTF-8.
  virtual bool console_bytes_are_latin1() const = 0;

  // Places of the Kiro IDE's executable, in the order tried.
  virtual std::vector<std::string> kiro_candidates() const = 0;
};

// The host the program runs on.
const Host& host();

// Tests put a host of their own in place for the object's life.
class ScopedHost {
 public:
  explicit ScopedHost(std::shared_ptr<const Host> replacement);
  ~ScopedHost();
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;

 private:
  std::shared_ptr<const Host> previous_;
};

// The Linux host: real file system and environment, Linux facts.
std::shared_ptr<const Host> linux_host();
// The Windows host: known folders, the registry through `reg`, `where`.
std::shared_ptr<const Host> windows_host();
// The host of the system the program was built for (one of the two).
std::shared_ptr<const Host> native_host();

}  // namespace dorvex::platform
