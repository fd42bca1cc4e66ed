/*
 * Answers questions about a Windows machine: its environment, its file system and the likely
 * install places of programs. Text is converted at the edge of a call: UTF-8 arguments are widened
 * to UTF-16 for the system, and names and values are narrowed on the way back. Registry queries
 * and program searches run the console tools reg and where through helper_output. WindowsHost has
 * no fields, so the one object from windows_host can be shared.
 */
#include <filesystem>

#include "docker/cli.h"
#include "platform/host.h"
#include "platform/process.h"
#include "platform/win32.h"

namespace dorvex::platform {
namespace {

using win32::narrow;
using win32::widen;

// The std::filesystem calls below take their path from here; a path built straight from the narrow
// string would not be read as UTF-8.
std::filesystem::path wide_path(const std::string& utf8) { return std::filesystem::path(widen(utf8)); }

// A console helper's standard output, when it started and exited with
// status 0, as UTF-8. Written to a pipe, `reg` and `where` encode their text
// in their console's code page: a console of their own (no window), whose
// code page is the system's OEM one.
std::optional<std::string> helper_output(BlockingCommand cmd) {
  auto r = run_blocking(cmd, {});
  // Both tools exit with a non-zero status when they find nothing, so "not found" and "could not
  // run" both give nullopt.
  if (!r || !r.output().success()) return std::nullopt;
  return win32::from_code_page(r.output().out, ::GetOEMCP());
}

class WindowsHost final : public Host {
 public:
  std::optional<std::string> env(const std::string& name) const override {
    const std::wstring wname = widen(name);
    std::wstring value(256, L'\0');
    while (true) {
      ::SetLastError(ERROR_SUCCESS);
      // On success n is the length without the terminator; when the buffer is too small it is the
      // size needed with it. A value of 300 characters first returns 301, the buffer grows to 301,
      // and the second call returns 300, which fits. It is a loop because the variable may grow
      // between two calls.
      const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
      if (n == 0) {
        // Zero is returned for an empty value as well as for a missing variable; the last error,
        // cleared before the call, tells them apart.
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (n < value.size()) {
        value.resize(n);
        break;
      }
      value.resize(n);
    }
    if (!win32::is_valid_utf16(value)) return std::nullopt;
    return narrow(value);
  }

  std::vector<std::pair<std::string, std::string>> environment() const override {
    std::vector<std::pair<std::string, std::string>> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (!block) return out;
    // The block is a run of null-terminated strings closed by an empty one, as in "A=1\0B=2\0\0",
    // so each step skips one string and its terminator.
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
      const std::wstring_view entry = p;
      const size_t eq = entry.find(L'=', 1);  // names like "=C:" are not variables
      // For "=C:=C:\work" the search from index 1 finds the '=' at 3, so it is the test of the
      // first character that drops the entry.
      if (entry.front() == L'=' || eq == std::wstring_view::npos) continue;
      out.emplace_back(narrow(entry.substr(0, eq)), narrow(entry.substr(eq + 1)));
    }
    ::FreeEnvironmentStringsW(block);
    return out;
  }

  char dir_separator() const override { return '\\'; }
  char path_list_separator() const override { return ';'; }

  bool is_existing_file(const std::string& path) const override {
    std::error_code ec;
    const auto st = std::filesystem::status(wide_path(path), ec);
    return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
  }

  bool exists(const std::string& path) const override {
    std::error_code ec;
    return std::filesystem::exists(wide_path(path), ec);
  }

  // Reparse points that stand for another name (symbolic links, junctions)
  // are marked, so the tree search neither matches nor enters them.
  std::optional<std::vector<DirEntry>> list_dir(const std::string& path) const override {
    WIN32_FIND_DATAW data;
    std::wstring pattern = widen(path);
    // "C:\tools" becomes "C:\tools\*", while "C:\" already ends in a separator and becomes "C:\*".
    // An empty path gives "*", the current folder.
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      // An empty folder (only possible for a drive root) lists nothing.
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<DirEntry>{};
      return std::nullopt;
    }
    std::vector<DirEntry> out;
    // FindFirstFileExW has already filled data with the first entry, so the body runs before
    // FindNextFileW is asked for another.
    do {
      const std::wstring_view name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      DirEntry entry;
      // A name that is not valid UTF-16 is left unset, but the entry is still listed.
      if (win32::is_valid_utf16(name)) entry.name = narrow(name);
      entry.is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // dwReserved0 holds a reparse tag only when the attribute is set, so the attribute is tested
      // first. Reparse points whose tag is not a name surrogate stay ordinary entries.
      entry.is_name_surrogate =
          (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(data.dwReserved0);
      out.push_back(std::move(entry));
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return out;
  }

  std::optional<std::string> canonical_file_name(const std::string& path) const override {
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(wide_path(path), ec);
    if (ec) return std::nullopt;
    // The path is resolved by now, so a link is named after its target.
    const std::wstring name = canonical.filename().wstring();
    if (name.empty() || !win32::is_valid_utf16(name)) return std::nullopt;
    return narrow(name);
  }

  std::string executable_file_name(Runtime r) const override { return std::string(bare_program_name(r)) + ".exe"; }

  std::vector<std::string> fixed_candidates(Runtime r) const override {
    // The Unix-style places come first and resolve against the current
    // drive's root.
    if (r == Runtime::Docker) {
      return {"/usr/local/bin/docker", "/opt/homebrew/bin/docker", "/usr/bin/docker",
              "C:\\Program Files\\Docker\\Docker\\resources\\bin\\docker.exe"};
    }
    return {"/opt/podman/bin/podman", "/usr/local/bin/podman", "/opt/homebrew/bin/podman", "/usr/bin/podman",
            "C:\\Program Files\\RedHat\\Podman\\podman.exe"};
  }

  std::vector<std::string> engine_path_folders() const override {
    return {"C:\\Program Files\\Docker\\Docker\\resources\\bin", "C:\\Program Files\\RedHat\\Podman"};
  }

  std::vector<std::string> docker_desktop_markers() const override {
    return {"C:\\Program Files\\Docker\\Docker\\Docker Desktop.exe",
            "C:\\Program Files\\Docker\\Docker\\resources\\bin\\docker.exe"};
  }

  std::vector<std::string> cli_install_markers(Runtime r) const override {
    // Docker shares the Docker Desktop list, so a change to that list also changes the answer
    // here.
    if (r == Runtime::Docker) return docker_desktop_markers();
    return {"C:\\Program Files\\RedHat\\Podman\\podman.exe",
            "C:\\Program Files\\RedHat\\Podman Desktop\\Podman Desktop.exe"};
  }

  std::optional<std::string> registry_path_query(const std::string& key) const override {
    BlockingCommand cmd = hidden_command("reg");
    cmd.args = {"query", key, "/v", "Path"};
    return helper_output(std::move(cmd));
  }

  std::optional<std::string> where(const std::string& name, bool with_path_step) const override {
    BlockingCommand cmd;
    if (with_path_step) {
      cmd = hidden_command("where");
    } else {
      // This branch sets the program and the no-window flag itself, so anything else
      // hidden_command puts into a command does not apply here.
      cmd.program = "where";
      cmd.creation_flags = CREATE_NO_WINDOW;
    }
    cmd.args = {name};
    return helper_output(std::move(cmd));
  }

  // The helpers' output is UTF-8 already (helper_output).
  bool console_bytes_are_latin1() const override { return false; }

  std::vector<std::string> kiro_candidates() const override {
    const auto local = env("LOCALAPPDATA");
    if (!local) return {};
    // The per-user folder comes before the machine-wide one; neither path is checked for existence
    // here.
    std::vector<std::string> out = {join(join(join(*local, "Programs"), "Kiro"), "Kiro.exe")};
    if (const auto program_files = env("ProgramFiles")) out.push_back(join(join(*program_files, "Kiro"), "Kiro.exe"));
    return out;
  }
};

}  // namespace

std::shared_ptr<const Host> windows_host() {
  static const auto h = std::make_shared<WindowsHost>();
  return h;
}

std::shared_ptr<const Host> native_host() { return windows_host(); }

}  // namespace dorvex::platform
