#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvex {

// What a verified download is, by its first bytes.
enum class InstallerKind { None, Nsis, Msi, Zip, Deb };

InstallerKind installer_kind(std::string_view bytes);

// NSIS: "/P", "/R", "/UPDATE", "/ARGS", each start argument quoted for NSIS,
// then the configured installer arguments.
std::vector<std::string> nsis_arguments(const std::vector<std::string>& start_args,
                                        const std::vector<std::string>& installer_args);

// msiexec: "/i", the package, "/passive", "/promptrestart", the configured
// installer arguments, "AUTOLAUNCHAPP=True", and LAUNCHAPPARGS holding the
// start arguments.
std::vector<std::string> msi_arguments(const std::string& package, const std::vector<std::string>& start_args,
                                       const std::vector<std::string>& installer_args);

// msiexec.exe in SYSTEMROOT's System32 folder, or the bare name.
std::string msiexec_program(const std::optional<std::string>& systemroot);

}  // namespace dorvex
