#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace dorvex::testing {

// What the real OpenSSH client makes of an alias from one configuration
// file (`ssh -G -F FILE ALIAS`, no system-wide file), keyword to values in
// the order ssh prints them. It runs without a network (a new network
// namespace), so neither a CanonicalizeHostname nor a Match exec of the
// file can reach out.
struct SshResolved {
  bool ran = false;     // false: no offline ssh here (no unshare, no ssh)
  bool ok = false;      // ssh accepted the file
  std::string error;    // what ssh or unshare said otherwise
  std::multimap<std::string, std::string> settings;

  // The one value of a keyword, or "<n values>".
  std::string only(const std::string& keyword) const;
  // The first value, or "" when there is none.
  std::string first(const std::string& keyword) const;
};
// `extra`: more of ssh's command line, before the alias.
SshResolved ssh_resolve(const std::filesystem::path& config, const std::string& alias,
                        const std::vector<std::string>& extra = {});

}  // namespace dorvex::testing
