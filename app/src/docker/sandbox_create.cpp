#include "docker/sandbox_create.h"

#include <cerrno>
#include <cstdio>

#include <asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "async/runtime.h"
#include "common/os_error.h"
#include "common/text.h"
#include "docker/cli.h"
#include "docker/container.h"
#include "docker/container_facts.h"
#include "docker/engine_query.h"
#include "docker/names.h"
#include "docker/probe.h"
#include "docker/sandbox_checks.h"
#include "docker/sandbox_host_keys.h"
#include "docker/sandbox_lock.h"
#include "docker/sandbox_network.h"
#include "docker/sandbox_volumes.h"
#include "docker/ssh_port.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/private_temp_dir.h"
#include "platform/path_text.h"
#include "ssh_config.h"
#include "ssh_known_hosts.h"
#include "ssh_public_key.h"
#include "state.h"

namespace dorvex {
namespace {

// The server is asked again soon after each failed attempt: it usually
// greets within a second of the start, and a long pause would add to
// every creation. The wait gives up after as long as 30 attempts of 2 s
// with a pause of 1 s after each would take.
constexpr auto kSshdWait = std::chrono::seconds(90);
constexpr auto kSshdAttemptLimit = std::chrono::seconds(2);
constexpr auto kSshdPause = std::chrono::milliseconds(100);

bool has_metadata(const std::filesystem::path& p) { return platform::exists(p); }

Status copy_into(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto bytes = platform::read_file(from);
  if (!bytes) return std::move(bytes).take_error();
  return platform::write_file_atomic(to, *bytes, 0600);
}

std::optional<std::string> image_template_label() {
  const auto out = engine_output({"image", "inspect", "--format",
                                  std::string("{{ index .Config.Labels \"") + kTemplateLabel + "\" }}",
                                  kSandboxImage});
  if (!out) return std::nullopt;
  const std::string label(text::trim(*out));
  if (label.empty() || label == "<no value>") return std::nullopt;
  return label;
}

Status build_image(const std::filesystem::path& dockerfile, const std::filesystem::path& entrypoint,
                   const std::string& template_id) {
  auto context = platform::PrivateTempDir::create(".tmp");
  if (!context) return std::move(context).take_error();
  if (Status s = copy_into(dockerfile, context->dir() / "Dockerfile"); !s) return s;
  if (Status s = copy_into(entrypoint, context->dir() / "entrypoint.sh"); !s) return s;
  EngineCommand cmd = runtime_command();
  cmd.with_args({"build", "-t", kSandboxImage, "--label", std::string(kTemplateLabel) + "=" + template_id,
                 platform::path_to_utf8(context->dir())});
  cmd.time_limit = engine_command_limit(EngineWork::Long);
  const RunResult r = run_noted_engine_command(cmd, {});
  if (!r) return fail(r.error().message);
  if (!r.output().success()) {
    return fail("docker build thất bại: " + std::string(text::trim(text::decode_utf8_lossy(r.output().err))));
  }
  return {};
}

// The state file can be read, every file the creation writes can be
// written, and the Host block's values (the key's full path as the block
// will carry it) can be written, under an alias that is not one of the
// user's own.
Status check_before_making(const AppHandle& app, const InstallOpts& opts) {
  if (auto state = load_app_state(app); !state) return std::move(state).take_error();
  // Each file the creation writes after the container exists.
  for (const std::filesystem::path& file : {ssh_config_path(), known_hosts_path(), state_file_path(app)}) {
    if (Status s = platform::check_file_writable(file); !s) {
      return fail("Không thể tạo sandbox: không ghi được " + platform::path_to_utf8(file) + " (" + s.error() + ").");
    }
  }
  auto key = private_key_path(opts.key_name);
  if (!key) return std::move(key).take_error();
  return check_host_entry(opts.vm_name, "127.0.0.1", kSandboxUser, text::decode_utf8_lossy(key->string()));
}

}  // namespace

bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

Result<std::string> template_hash(const std::filesystem::path& dockerfile, const std::filesystem::path& entrypoint) {
  std::uint64_t h = text::kFnvOffset;
  for (const auto& file : {dockerfile, entrypoint}) {
    auto bytes = platform::read_file(file);
    if (!bytes) return std::move(bytes).take_error();
    h = text::fnv1a_update(h, *bytes);
    h = text::fnv1a_update(h, std::string_view("\xFF", 1));
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return std::string(buf);
}

Status ensure_sandbox_image(const AppHandle& app) {
  auto resources = app.resource_dir();
  if (!resources) return fail("resource_dir: " + resources.error());
  const auto dockerfile = *resources / "Dockerfile";
  const auto entrypoint = *resources / "entrypoint.sh";
  if (!has_metadata(dockerfile) || !has_metadata(entrypoint)) {
    return fail("Không tìm thấy Dockerfile / entrypoint.sh trong gói cài đặt.\nDockerfile: " + platform::path_to_utf8(dockerfile) +
                "\nentrypoint.sh: " + platform::path_to_utf8(entrypoint));
  }
  auto id = template_hash(dockerfile, entrypoint);
  if (!id) return std::move(id).take_error();
  if (image_template_label() == *id) return {};
  // The read may have failed because the engine stopped since its last
  // answer: then its own message, not the build's.
  if (Status s = require_engine_running(); !s) return s;
  return build_image(dockerfile, entrypoint, *id);
}

Result<std::filesystem::path> private_key_path(const std::string& key_name) {
  const auto home = platform::profile_dir();
  if (!home) return fail("no home dir");
  return *home / platform::path_from_utf8(key_name);
}

Result<std::string> ensure_key_pair(const std::string& key_name) {
  auto key = private_key_path(key_name);
  if (!key) return std::move(key).take_error();
  const std::filesystem::path& private_key = *key;
  // Concurrent creations, in this process or another, make the pair once:
  // the others find it made. Without this, a second ssh-keygen would be
  // asked whether to overwrite the first one's files.
  static platform::FileGuard key_guard;
  auto hold = key_guard.hold(private_key);
  if (!hold) return std::move(hold).take_error();
  if (!has_metadata(private_key)) {
    BlockingCommand keygen = hidden_command("ssh-keygen");
    keygen.args = {"-t", "ed25519", "-f", platform::path_to_utf8(private_key), "-N", "", "-C", key_name};
    RunOptions o;
    o.stdin_mode = StdinMode::Inherit;
    o.output = OutputMode::Inherit;
    const RunResult r = run_blocking(keygen, o);
    if (!r) return fail(r.error().message);
    if (!r.output().success()) return fail("ssh-keygen failed");
  }
  return text::decode_utf8_lossy(platform::path_to_utf8(private_key));
}

Status wait_for_sshd(std::uint16_t port, Clock& clock) {
  const std::string text_addr = "127.0.0.1:" + std::to_string(port);
  std::error_code ec;
  const auto address = asio::ip::make_address("127.0.0.1", ec);
  if (ec) return fail("invalid addr: " + ec.message());
  const asio::ip::tcp::endpoint endpoint(address, port);
  const auto until = clock.now() + kSshdWait;
  while (clock.now() < until) {
    // The engine's port proxy accepts connections before sshd listens, so
    // only the server's own greeting counts as an answer.
    auto greeting = tcp_read_greeting(endpoint, kSshdAttemptLimit);
    if (greeting && greeting->rfind("SSH-", 0) == 0) return {};
    clock.sleep_for(kSshdPause);
  }
  return fail("sshd không phản hồi trên cổng " + std::to_string(port) + " sau khi chờ");
}

Result<std::string> install_vm(const AppHandle& app, const InstallOpts& opts, Clock& clock) {
  if (!is_plain_file_name(opts.key_name)) {
    return fail("Tên khoá SSH không hợp lệ: key_name phải là một tên tệp đơn giản (không có / hay \\, "
                "không phải \".\" hay \"..\", không có ký tự điều khiển).");
  }
  if (Status s = require_engine_running(); !s) return std::move(s).take_error();
  // What a later step would refuse is refused before anything is made: a
  // sandbox created and started, then left without its record, could not
  // be created again under its name.
  if (Status s = check_before_making(app, opts); !s) return std::move(s).take_error();
  if (Status s = ensure_sandbox_image(app); !s) return std::move(s).take_error();

  const std::string& name = opts.vm_name;
  if (!is_valid_sandbox_name(name)) return fail(kInvalidSandboxNameMessage);
  // From the first look at the name to the record: two creations of one
  // name cannot both find it free.
  const SandboxLock lock = lock_sandbox(name);
  // One reading of the engine's containers answers whether the name is
  // taken, and serves the volumes, the port and the network.
  auto facts = read_container_facts();
  if (!facts) return std::move(facts).take_error();
  if (facts->names.count(name)) return fail("Đã có sandbox tên \"" + name + "\". Vui lòng chọn tên khác.");

  auto private_key = ensure_key_pair(opts.key_name);
  if (!private_key) return std::move(private_key).take_error();
  const std::string public_key = *private_key + ".pub";
  if (!has_metadata(platform::path_from_utf8(public_key))) return fail("public key not found at " + public_key);
  auto key_line = read_public_key(public_key);
  if (!key_line) return std::move(key_line).take_error();

  // Never another container's home: a renamed sandbox keeps the volumes
  // of its first name, which this name's template would mount again.
  auto volumes = free_volumes(name, facts->volume_users);
  if (!volumes) return std::move(volumes).take_error();
  auto picked = pick_sandbox_port(name, std::move(facts->sandbox_ports));
  if (!picked) return std::move(picked).take_error();
  auto network = make_sandbox_network(name, facts->network_users);
  if (!network) return std::move(network).take_error();
  if (auto created = create_sandbox_container(name, kSandboxImage, {}, picked->port(), *volumes,
                                              sandbox_user_here(), network->name); !created) {
    if (network->made) remove_unused_network(network->name);
    return std::move(created).take_error();
  }

  if (Status s = run_runtime_checked({"start", name}); !s) return std::move(s).take_error();
  picked->release();  // published by the engine now

  // The port the engine reports from here on, even if it is not the one picked.
  const auto port = container_ssh_port(name);
  if (!port) return fail("Container is missing its host SSH port mapping");
  if (Status s = wait_for_sshd(*port, clock); !s) return std::move(s).take_error();
  // The server answers once the container's start-up has made its host
  // keys: one `exec` installs the key and reads them.
  if (Status s = authorize_key_and_pin_host_keys(name, name, *key_line + "\n"); !s) {
    return std::move(s).take_error();
  }

  if (Status s = upsert_host_entry(name, "127.0.0.1", *port, kSandboxUser, *private_key); !s) {
    return std::move(s).take_error();
  }
  if (Status s = upsert_vm_entry(app, VmEntry{name, *private_key, name, "127.0.0.1", {}}); !s) {
    return std::move(s).take_error();
  }
  return std::string("127.0.0.1");
}

}  // namespace dorvex
