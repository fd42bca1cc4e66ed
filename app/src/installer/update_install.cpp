/*
 * Takes an update from the feed to a started installer. perform_update claims the process-wide
 * slot, checks the feed, downloads into memory and verifies the signature, and only then judges
 * the installer's kind and has run_installer write it to a private folder. That order matters:
 * nothing here writes or starts the bytes before verification. A Debian package is fully installed
 * before the new program starts, so its folder can go, while a Windows installer outlives this
 * program and needs its folder kept.
 */
#include "installer/update_install.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "installer/installer_kind.h"
#include "installer/minisign_signature.h"
#include "installer/package_fields.h"
#include "installer/package_install.h"
#include "installer/root_install.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/path_text.h"

namespace dorvex {
namespace {

std::atomic<bool> g_install_running{false};

// Claims the single install slot for a scope. exchange returns the old value, so of two
// simultaneous callers exactly one sees false and holds the slot. The loser must not clear the
// flag, or a third caller could start while the first is still installing. The flag covers this
// process only.
class InstallSlot {
 public:
  InstallSlot() : held_(!g_install_running.exchange(true)) {}
  ~InstallSlot() {
    if (held_) g_install_running = false;
  }
  bool held() const { return held_; }

 private:
  bool held_;
};

// The folder made for one install; removed unless kept.
class UpdateFolder {
 public:
  explicit UpdateFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~UpdateFolder() { remove(); }
  const std::filesystem::path& path() const { return dir_; }
  void keep() { keep_ = true; }
  // Removes it now, unless kept (the exit skips destructors).
  void remove() {
    // With an error code, remove_all reports a failed deletion without a filesystem exception; the
    // result is ignored, as cleanup must not change the install's outcome.
    std::error_code ec;
    if (!keep_ && !dir_.empty()) std::filesystem::remove_all(dir_, ec);
    // An empty path turns a later call, such as the destructor's, into a no-op.
    dir_.clear();
  }

 private:
  std::filesystem::path dir_;
  bool keep_ = false;
};

// Ends the program with status 0. A hook replaces the real exit and may return, so callers must
// still cope with coming back.
void exit_now(const Updater& updater) {
  if (updater.exit_program) {
    updater.exit_program(0);
    return;
  }
  // _Exit runs no destructors or atexit handlers and need not flush streams, so buffered output is
  // written first.
  std::fflush(nullptr);
  std::_Exit(0);
}

const char* file_extension(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Nsis: return ".exe";
    case InstallerKind::Msi: return ".msi";
    case InstallerKind::Deb: return ".deb";
    // perform_update turns away the remaining kinds before a file name is built.
    default: return "";
  }
}

// Used by both the check before the download and the install itself, so both judge the same helper
// command.
std::vector<std::string> privileged_step(const Updater& updater) {
  return updater.update_helper.empty() ? std::vector<std::string>{kUpdateHelper} : updater.update_helper;
}

PrivilegeFacts privilege_of(const Updater& updater) {
  return updater.privilege ? *updater.privilege : privilege_facts();
}

// Writes the verified bytes and starts what installs them. A Debian package
// is installed before this returns; a Windows installer runs on after it.
// A text: the package is installed, but the new program did not start.
Result<std::optional<std::string>> run_installer(const Updater& updater, const AvailableUpdate& update,
                                                 InstallerKind kind, std::string_view bytes, UpdateFolder& folder) {
  // For version 0.1.39 of "Dorvex-Halvik-Sandbox", a Debian package is named
  // "Dorvex-Halvik-Sandbox-0.1.39-installer.deb".
  const auto file = folder.path() / (update_folder_prefix(updater.product_name, update.version) + "installer" +
                                     file_extension(kind));
  if (auto s = platform::write_new_file(file, bytes, 0600); !s) return std::move(s).take_error();

  if (kind == InstallerKind::Deb) {
    // This copy is the user's to change: the privileged step checks its own
    // copy again. This check gives the clear refusal before any password.
    if (auto s = check_package(file, update.version, updater.current_version); !s) return std::move(s).take_error();
    // install_debian_package is given only the package's path, so the signature is put beside it,
    // its name being the full file name plus the suffix.
    if (auto s = platform::write_new_file(file.string() + kSignatureSuffix, update.signature, 0600); !s) {
      return std::move(s).take_error();
    }
    if (auto s = install_debian_package(file, privileged_step(updater), privilege_of(updater)); !s) {
      return std::move(s).take_error();
    }
    std::vector<std::string> restart = updater.restart_command;
    // Guarantees at least one element, which restart[0] and begin() + 1 below rely on.
    if (restart.empty()) restart = {kInstalledProgram};
    ProcessSpec start;
    start.program = restart[0];
    start.args.assign(restart.begin() + 1, restart.end());
    start.args.insert(start.args.end(), updater.start_args.begin(), updater.start_args.end());
    // The new version is installed whatever happens now: this program stays
    // and says so.
    if (auto s = start_program(start); !s) {
      // Returned as a value rather than a failure: perform_update then skips the exit, and the
      // caller can show the text.
      return std::optional<std::string>(installed_not_started_text(update.version, s.error()));
    }
    return std::optional<std::string>();
  }

  // Only the two Windows installers get this far from perform_update: an NSIS file is itself the
  // program to run, an MSI is handed to msiexec.
  ProcessSpec start;
  start.creation_flags = CREATE_NO_WINDOW;
  if (kind == InstallerKind::Nsis) {
    start.program = platform::path_to_utf8(file);
    start.args = nsis_arguments(updater.start_args, {});
  } else {
    start.program = msiexec_program(platform::host().env("SYSTEMROOT"));
    start.args = msi_arguments(platform::path_to_utf8(file), updater.start_args, {});
  }
  // A failed start returns before keep(), so the folder's destructor deletes the unused installer.
  if (auto s = start_program(start); !s) return std::move(s).take_error();
  folder.keep();  // the installer reads it after this program has gone
  return std::optional<std::string>();
}

// Any target other than "windows" is treated as one that installs Debian packages.
bool installs_debian_packages(const UpdateTarget& target) { return target.target != "windows"; }

// ZIP passes for Windows so that perform_update can refuse it with its own message; on other
// targets it gets the general format error.
bool kind_fits(const UpdateTarget& target, InstallerKind kind) {
  if (!installs_debian_packages(target)) {
    return kind == InstallerKind::Nsis || kind == InstallerKind::Msi || kind == InstallerKind::Zip;
  }
  return kind == InstallerKind::Deb;
}

}  // namespace

std::string update_folder_prefix(const std::string& product_name, const Semver& version) {
  std::string name;
  // A '/' would split the name into two path parts. "A/B C" at 0.1.39 gives "A-B-C-0.1.39-".
  for (char c : product_name) name += (c == ' ' || c == '/') ? '-' : c;
  return name + "-" + version.to_string() + "-";
}

std::string installed_not_started_text(const Semver& version, const std::string& why) {
  return "Đã cài đặt phiên bản " + version.to_string() + ", nhưng không mở được chương trình mới (" + why +
         "). Hãy đóng và mở lại chương trình.";
}

Result<std::string> download_update(HttpClient& client, const HttpsOptions& limits, const AvailableUpdate& update) {
  HttpGet request;
  request.url = update.download_url;
  request.accept = "application/octet-stream";
  request.on_chunk = [](std::size_t, std::optional<std::uint64_t>) {};
  request.max_body = limits.download_ceiling;
  request.min_average_rate = limits.download_min_rate;
  auto response = client.get(request);
  if (!response) return std::move(response).take_error();
  if (response->status < 200 || response->status > 299) {
    std::string status = std::to_string(response->status);
    // A known phrase follows the number, as in "404 Not Found"; otherwise the number stands alone.
    if (const auto reason = http_reason_phrase(response->status); !reason.empty()) status += " " + reason;
    return fail("`Download request failed with status: " + status + "`");
  }
  // A 2xx status can still come with a body that failed on the way; a partial body must not be
  // returned as the download.
  if (!response->body_error.empty()) return fail(response->body_error);
  return std::move(response->body);
}

Status verify_update(const Updater& updater, const AvailableUpdate& update, std::string_view bytes) {
  // Nothing unsigned runs: without a key there is no update.
  if (updater.settings.pubkey.empty()) return fail("no update-signing public key is configured; the update is refused");
  // The key comes from the updater's settings and the signature from the feed; if either cannot be
  // parsed, the update is refused just as for a mismatch.
  auto key = parse_minisign_public_key(updater.settings.pubkey);
  if (!key) return std::move(key).take_error();
  auto sig = parse_minisign_signature(update.signature);
  if (!sig) return std::move(sig).take_error();
  return verify_minisign(*key, *sig, bytes);
}

Result<std::optional<std::string>> perform_update(HttpClient& client, const Updater& updater) {
  // Declared first, so it is destroyed last: the slot stays taken until the folder has been
  // cleaned up on every return below.
  const InstallSlot slot;
  if (!slot.held()) return fail(kInstallRunningText);

  auto checked = check_for_update(client, updater);
  if (!checked) return std::move(checked).take_error();
  if (!*checked) return fail(kNoUpdateText);
  // Refers into `checked`, which has to stay alive and unchanged until the end.
  const AvailableUpdate& update = **checked;

  // Nothing is downloaded that could not be installed here.
  if (installs_debian_packages(updater.target)) {
    if (auto s = check_package_installable(privileged_step(updater), privilege_of(updater)); !s) {
      return std::move(s).take_error();
    }
  }

  auto bytes = download_update(client, updater.https, update);
  if (!bytes) return std::move(bytes).take_error();
  if (auto s = verify_update(updater, update, *bytes); !s) return std::move(s).take_error();

  // Judged from the verified bytes, not from the address or a file name.
  const InstallerKind kind = installer_kind(*bytes);
  if (!kind_fits(updater.target, kind)) return fail("invalid updater binary format");
  if (kind == InstallerKind::Zip) {
    return fail("update archives (ZIP) are not supported; the feed must offer the installer itself");
  }

  auto dir = platform::create_private_temp_dir(update_folder_prefix(updater.product_name, update.version));
  if (!dir) return std::move(dir).take_error();
  // Takes charge of the folder as soon as it exists, so each later return deletes it unless
  // run_installer kept it.
  UpdateFolder folder(std::move(*dir));
  auto installed = run_installer(updater, update, kind, *bytes, folder);
  if (!installed) return installed;
  // Must come before exit_now, which may end the process without running the destructor. For a
  // kept Windows folder it deletes nothing.
  folder.remove();
  if (*installed) return installed;
  exit_now(updater);
  return std::optional<std::string>();
}

}  // namespace dorvex
