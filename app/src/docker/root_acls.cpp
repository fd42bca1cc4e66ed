/*
 * Reads the ACLs of a container's root file system by running a getfacl script as root inside it,
 * and sets them again by piping the saved dump into setfacl. The dump is one string passed on
 * unchanged, in which empty means there is nothing to restore.
 */
#include "docker/root_acls.h"

#include "common/text.h"
#include "docker/cli.h"
#include "docker/engine_query.h"

namespace dorvex {
namespace {

// Exit status 3: no getfacl in the sandbox. getfacl's own 1 (a file gone
// during the walk) still leaves the dump of the others.
const char* const kReadScript =
    "command -v getfacl >/dev/null 2>&1 || exit 3; "
    "getfacl --absolute-names --skip-base --recursive --physical --numeric --one-file-system / 2>/dev/null; "
    "s=$?; [ \"$s\" -le 1 ] || exit \"$s\"";
// Must equal the `exit 3` in the script: read_root_acls turns this status into an empty dump, not
// a failure.
constexpr int kNoTool = 3;

EngineCommand engine_command(const std::vector<std::string>& args) {
  EngineCommand cmd = runtime_command();
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.time_limit = engine_command_limit(EngineWork::Short);
  return cmd;
}

std::string stderr_text(const RunResult& r) { return std::string(text::trim(text::decode_utf8_lossy(r.output().err))); }

}  // namespace

std::vector<std::string> read_root_acls_args(const std::string& container) {
  return {"exec", "--user", "0", container, "sh", "-c", kReadScript};
}

// `-i` keeps stdin open, since `--restore=-` reads the dump from there.
std::vector<std::string> restore_root_acls_args(const std::string& container) {
  return {"exec", "-i", "--user", "0", container, "setfacl", "--restore=-"};
}

std::optional<std::string> read_root_acls(const std::string& container) {
  RunOptions options;
  options.max_output = kMaxRootAclDump;
  const RunResult r = run_noted_engine_command(engine_command(read_root_acls_args(container)), options);
  if (!r) return std::nullopt;
  if (r.output().exit_code == kNoTool) return std::string();
  if (!r.output().success()) return std::nullopt;
  return r.output().out;
}

// An empty dump returns before any engine call, so a sandbox without the ACL tools does not fail
// for lack of setfacl.
Status restore_root_acls(const std::string& container, const std::string& dump) {
  if (dump.empty()) return {};
  RunOptions options;
  options.stdin_mode = StdinMode::Pipe;
  options.stdin_data = dump;
  const RunResult r = run_noted_engine_command(engine_command(restore_root_acls_args(container)), options);
  if (!r) return fail(r.error().message);
  if (r.output().success()) return {};
  return fail("setfacl --restore failed: " + stderr_text(r));
}

}  // namespace dorvex
