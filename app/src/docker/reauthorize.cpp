#include "docker/reauthorize.h"

#include "common/text.h"
#include "docker/container.h"
#include "docker/names.h"
#include "docker/sandbox_checks.h"
#include "docker/sandbox_lock.h"
#include "docker/probe.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "ssh_public_key.h"
#include "state.h"

namespace dorvex {
namespace {

std::string key_path_for(const AppState& state, const std::string& name) {
  for (const auto& vm : state.vms) {
    if (vm.vm_name == name) return vm.key_path;
  }
  return default_key_path();
}

}  // namespace

Status reauthorize_vm(const AppHandle& app, const std::string& name) {
  auto state = load_app_state(app);
  if (!state) return std::move(state).take_error();
  const std::string public_key = key_path_for(*state, name) + ".pub";

  if (Status s = require_engine_running(); !s) return s;
  // Never an engine argument outside the rule ("--all" would be an option).
  if (Status s = check_sandbox_name(name); !s) return s;
  // Its root script runs only in the program's container of exactly this
  // name, and never in the middle of a recreation of that sandbox.
  const SandboxLock lock = lock_sandbox(name);
  auto found = find_sandbox(name);
  // The inspect may have failed because the engine stopped since its last answer.
  if (!found || !*found) {
    if (Status s = require_engine_running(); !s) return s;
  }
  if (!found) return std::move(found).take_error();
  if (!*found) return fail(sandbox_gone_message(name));
  if (!text::iequals_ascii(container_status(name).value_or("Unknown"), "running")) {
    return fail("Sandbox \"" + name + "\" đang tắt. Hãy bật sandbox trước rồi thử lại.");
  }

  if (!platform::exists(platform::path_from_utf8(public_key))) {
    return fail("Không tìm thấy public key tại " + public_key + ". Vui lòng kiểm tra đường dẫn khóa SSH.");
  }
  // Only one public key line goes in: never a private key, nor whatever
  // else a wrong path leads to.
  auto key = read_public_key(public_key);
  if (!key) return std::move(key).take_error();
  return authorize_key_in_container(name, *key + "\n");
}

}  // namespace dorvex
