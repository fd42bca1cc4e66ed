/*
 * Recognises an installer by its leading bytes and builds the argument lists for running it
 * through NSIS or msiexec. The two quoting helpers differ because the start arguments travel
 * differently: NSIS gets them as separate list entries, msiexec as one property value joined by
 * blanks. The configured installer arguments are passed on as they are in both cases.
 */
#include "installer/installer_kind.h"

namespace dorvex {
namespace {

bool has_blank(std::string_view s) { return s.find_first_of(" \t") != std::string_view::npos; }

// NSIS takes ", ' or ` as quotes; the first one the argument lacks is used.
std::string nsis_quote(const std::string& arg) {
  // An empty argument is quoted too, as nothing would mark its place otherwise.
  if (!arg.empty() && !has_blank(arg) && arg.find_first_of("\"'`") == std::string::npos) return arg;
  // For example, say "hi" holds a double quote, so it comes out between single quotes.
  for (char q : {'"', '\'', '`'}) {
    if (arg.find(q) == std::string::npos) return q + arg + q;
  }
  return '"' + arg + '"';
}

// Inside a quoted msiexec property value a quote is written twice.
std::string msi_quote(const std::string& arg) {
  std::string escaped;
  for (char c : arg) escaped += c == '"' ? std::string("\"\"") : std::string(1, c);
  // The outer pair is needed only for an empty argument, a blank or a quote. It is doubled because
  // the whole property value already stands in quotes: a b becomes ""a b"".
  if (!arg.empty() && !has_blank(arg) && arg.find('"') == std::string::npos) return escaped;
  return "\"\"" + escaped + "\"\"";
}

}  // namespace

// Only the prefix is compared, so the kind says nothing about the rest of the data. Input shorter
// than a signature does not match it, and empty input gives None.
InstallerKind installer_kind(std::string_view b) {
  if (b.starts_with("MZ")) return InstallerKind::Nsis;
  if (b.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) return InstallerKind::Msi;
  for (std::string_view zip : {std::string_view("PK\x03\x04", 4), std::string_view("PK\x05\x06", 4),
                               std::string_view("PK\x07\x08", 4), std::string_view("PK00PK\x03\x04", 8)}) {
    if (b.starts_with(zip)) return InstallerKind::Zip;
  }
  // An ar archive whose first member is debian-binary.
  if (b.starts_with("!<arch>\ndebian-binary")) return InstallerKind::Deb;
  return InstallerKind::None;
}

std::vector<std::string> nsis_arguments(const std::vector<std::string>& start_args,
                                        const std::vector<std::string>& installer_args) {
  std::vector<std::string> out = {"/P", "/R", "/UPDATE", "/ARGS"};
  for (const auto& a : start_args) out.push_back(nsis_quote(a));
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  return out;
}

std::vector<std::string> msi_arguments(const std::string& package, const std::vector<std::string>& start_args,
                                       const std::vector<std::string>& installer_args) {
  std::vector<std::string> out = {"/i", package, "/passive", "/promptrestart"};
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  out.push_back("AUTOLAUNCHAPP=True");
  std::string launch;
  // The blank goes between arguments, not before the first: a and b c give LAUNCHAPPARGS="a ""b
  // c""", and no arguments give an empty quoted value.
  for (size_t i = 0; i < start_args.size(); ++i) launch += (i ? " " : "") + msi_quote(start_args[i]);
  out.push_back("LAUNCHAPPARGS=\"" + launch + "\"");
  return out;
}

std::string msiexec_program(const std::optional<std::string>& systemroot) {
  if (!systemroot) return "msiexec.exe";
  std::string root = *systemroot;
  if (!root.empty() && root.back() != '\\' && root.back() != '/') root += '\\';
  return root + "System32\\msiexec.exe";
}

}  // namespace dorvex
