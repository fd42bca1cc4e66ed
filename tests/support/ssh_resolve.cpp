#include "support/ssh_resolve.h"

#include <unistd.h>

#include <chrono>
#include <sstream>

#include "platform/process.h"

namespace dorvex::testing {

std::string SshResolved::only(const std::string& keyword) const {
  if (settings.count(keyword) != 1) return "<" + std::to_string(settings.count(keyword)) + " values>";
  return settings.find(keyword)->second;
}

std::string SshResolved::first(const std::string& keyword) const {
  const auto it = settings.find(keyword);
  return it == settings.end() ? std::string() : it->second;
}

SshResolved ssh_resolve(const std::filesystem::path& config, const std::string& alias,
                        const std::vector<std::string>& extra) {
  SshResolved resolved;
  ProcessSpec spec;
  spec.program = "unshare";
  // Without root, a user namespace of its own lets the process have a
  // network namespace too.
  spec.args = {::geteuid() == 0 ? "-n" : "-rn", "ssh", "-G", "-F", config.string()};
  spec.args.insert(spec.args.end(), extra.begin(), extra.end());
  spec.args.push_back(alias);
  RunOptions options;
  options.deadline = std::chrono::seconds(30);
  const RunResult r = run_process(spec, options);
  if (!r) {
    resolved.error = r.error().message;
    return resolved;
  }
  const ProcessOutput& out = r.output();
  // unshare says why it could not start ssh; ssh exits 255 over a file it
  // refuses.
  resolved.ran = out.exit_code != 127 && out.err.rfind("unshare:", 0) != 0;
  resolved.ok = out.success();
  resolved.error = out.err;
  std::istringstream lines(out.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t blank = line.find(' ');
    if (blank != std::string::npos) resolved.settings.emplace(line.substr(0, blank), line.substr(blank + 1));
  }
  return resolved;
}

}  // namespace dorvex::testing
