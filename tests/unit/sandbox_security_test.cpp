// What keeps a sandbox from leaving a setuid program or a device node in a
// host folder: the system call filter every creation hands the engine, and
// the capabilities it drops, on every way a container is made.
#include "docker/sandbox_security.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "docker/container.h"
#include "docker/recreate.h"
#include "support/engine_fixture.h"
#include "support/home_dir.h"
#include "support/sandbox_world.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using nlohmann::json;

// What the kernel answers a call under the filter: allowed, or the errno
// it fails with.
struct Verdict {
  bool allowed = false;
  std::uint64_t errno_value = 0;
  bool operator==(const Verdict&) const = default;
};
constexpr Verdict kAllowed{true, 0};
constexpr Verdict kEperm{false, 1};
constexpr Verdict kEinval{false, 22};
constexpr Verdict kEnosys{false, 38};
constexpr Verdict kRefused{false, 0};  // the default errno, whichever it is

bool filter_condition_holds(const json& arg, const std::vector<std::uint64_t>& args) {
  const auto index = arg.at("index").get<std::size_t>();
  const std::uint64_t value = arg.at("value").get<std::uint64_t>();
  const std::uint64_t two = arg.value("valueTwo", std::uint64_t{0});
  const std::uint64_t a = index < args.size() ? args[index] : 0;
  const std::string op = arg.at("op");
  if (op == "SCMP_CMP_EQ") return a == value;
  if (op == "SCMP_CMP_NE") return a != value;
  if (op == "SCMP_CMP_MASKED_EQ") return (a & value) == two;
  ADD_FAILURE() << "an operator this reading does not know: " << op;
  return false;
}

// The filter's verdict on one call, as libseccomp builds it: every rule
// that names the call and whose conditions all hold. Rules that disagree
// on one call would leave the verdict to the library's order, so they
// fail the test. A call no rule allows gets the default errno, which
// Docker Engine 20.10 does not read (it answers EPERM): `default_errno`.
Verdict filter_verdict(const json& profile, const std::string& call, const std::vector<std::uint64_t>& args,
                       std::uint64_t default_errno) {
  std::set<std::pair<bool, std::uint64_t>> verdicts;
  for (const auto& rule : profile.at("syscalls")) {
    const auto& names = rule.at("names");
    if (std::find(names.begin(), names.end(), call) == names.end()) continue;
    bool holds = true;
    for (const auto& arg : rule.value("args", json::array())) holds = holds && filter_condition_holds(arg, args);
    if (!holds) continue;
    const bool allow = rule.at("action") == "SCMP_ACT_ALLOW";
    if (!allow) EXPECT_EQ(rule.at("action"), "SCMP_ACT_ERRNO") << call;
    verdicts.emplace(allow, allow ? 0 : rule.at("errnoRet").get<std::uint64_t>());
  }
  EXPECT_LE(verdicts.size(), 1u) << call << ": rules that disagree";
  if (verdicts.empty()) {
    EXPECT_EQ(profile.at("defaultAction"), "SCMP_ACT_ERRNO");
    return {false, default_errno};
  }
  return {verdicts.begin()->first, verdicts.begin()->second};
}

constexpr std::uint64_t kSetuid = 04000, kSetgid = 02000;
constexpr std::uint64_t kCreate = 0100;       // O_CREAT
constexpr std::uint64_t kTmpFile = 020200000;  // O_TMPFILE
constexpr std::uint64_t kNewUser = 0x10000000, kNewNs = 0x20000;
constexpr std::uint64_t kThreadFlags = 0x3d0f00;  // what pthread_create asks of clone
constexpr std::uint64_t kAtFdCwd = static_cast<std::uint64_t>(-100);

TEST(SandboxSeccomp, RefusesTheSetuidAndSetgidBitsAndDeviceNodesAndNothingADeveloperNeeds) {
  const json profile = json::parse(sandbox_seccomp_profile());
  struct Case {
    const char* call;
    std::vector<std::uint64_t> args;  // in the kernel's order
    Verdict verdict;
  };
  const std::vector<Case> cases = {
      // The mode bits, through each call that sets a mode (the argument
      // that holds it differs from call to call).
      {"chmod", {0, 04755}, kEperm},
      {"chmod", {0, 02755}, kEperm},
      {"chmod", {0, 0755}, kAllowed},
      {"chmod", {0, 01777}, kAllowed},
      {"fchmod", {3, kSetuid | kSetgid | 0755}, kEperm},
      {"fchmod", {3, 0600}, kAllowed},
      {"fchmodat", {kAtFdCwd, 0, 04700, 0}, kEperm},
      {"fchmodat", {kAtFdCwd, 0, 0700, 0}, kAllowed},
      {"fchmodat2", {kAtFdCwd, 0, kSetgid | 0750, 0x100}, kEperm},
      {"fchmodat2", {kAtFdCwd, 0, 0750, 0x100}, kAllowed},
      {"creat", {0, 04755}, kEperm},
      {"creat", {0, 0644}, kAllowed},
      {"open", {0, kCreate | 01, 04755}, kEperm},
      {"open", {0, kTmpFile | 02, 02755}, kEperm},
      {"open", {0, kCreate | 01, 0644}, kAllowed},
      {"open", {0, 0, 0}, kAllowed},
      {"openat", {kAtFdCwd, 0, kCreate | 01, 06755}, kEperm},
      {"openat", {kAtFdCwd, 0, kCreate | 01, 0666}, kAllowed},
      {"openat", {kAtFdCwd, 0, 0, 0}, kAllowed},
      // Its mode is in a structure the filter cannot read; the C library
      // falls back to openat.
      {"openat2", {kAtFdCwd, 0, 0, 24}, kEnosys},
      // io_uring opens files where no filter sees them.
      {"io_uring_setup", {8, 0}, kEnosys},
      {"io_uring_enter", {3, 1, 0, 0}, kEnosys},
      // Its flags are in a structure too; threads and forks fall back to
      // clone (on EPERM they would fail: xz's threads, dpkg-deb).
      {"clone3", {0, 88}, kEnosys},
      // Device nodes, and a regular file made with the bits.
      {"mknod", {0, 0020666, 0x105}, kEperm},
      {"mknod", {0, 0060660, 0x800}, kEperm},
      {"mknod", {0, 0104755, 0}, kEperm},
      {"mknodat", {kAtFdCwd, 0, 0020666, 0x105}, kEperm},
      {"mknodat", {kAtFdCwd, 0, 0102755, 0}, kEperm},
      {"mknod", {0, 0010644, 0}, kAllowed},  // a FIFO
      {"mknod", {0, 0140755, 0}, kAllowed},  // a socket
      {"mknodat", {kAtFdCwd, 0, 0100644, 0}, kAllowed},
      {"mknodat", {kAtFdCwd, 0, 0644, 0}, kAllowed},
      // The kernel's rarer surfaces stay shut.
      {"mount", {0, 0, 0, 0, 0}, kEperm},
      {"keyctl", {0}, kEperm},
      {"bpf", {0}, kEperm},
      {"setns", {3, 0}, kEperm},
      {"unshare", {kNewUser}, kRefused},
      {"unshare", {kNewNs}, kRefused},
      {"unshare", {0x400}, kAllowed},  // CLONE_FILES
      {"clone", {kNewUser | 17}, kRefused},
      {"clone", {kThreadFlags}, kAllowed},
      {"clone", {17}, kAllowed},  // fork
      {"personality", {0xffffffff}, kAllowed},
      {"personality", {0x0400000}, kRefused},  // READ_IMPLIES_EXEC
      // The audit socket, which only a capability the engines differ on
      // would let write: refused as a kernel without audit refuses it.
      {"socket", {16, 3, 9}, kEinval},
      {"socket", {16, 3, 0}, kAllowed},
      {"socket", {2, 1, 0}, kAllowed},
      // What a login, sudo and a build need.
      {"execve", {0, 0, 0}, kAllowed},
      {"chroot", {0}, kAllowed},
      {"setresuid", {0, 0, 0}, kAllowed},
      {"ptrace", {0, 1, 0, 0}, kAllowed},
      {"seccomp", {1, 0, 0}, kAllowed},
      {"chown", {0, 1000, 1000}, kAllowed},
      {"fsetxattr", {3, 0, 0, 20, 0}, kAllowed},  // security.capability needs SETFCAP, dropped
      {"read", {0, 0, 0}, kAllowed},
  };
  EXPECT_EQ(profile.at("defaultErrnoRet"), 38);
  for (const std::uint64_t default_errno : {38, 1}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.call) + ", by default errno " + std::to_string(default_errno));
      const Verdict expected = c.verdict == kRefused ? Verdict{false, default_errno} : c.verdict;
      EXPECT_EQ(filter_verdict(profile, c.call, c.args, default_errno), expected) << ::testing::PrintToString(c.args);
    }
  }
  // Both x86 and Arm: a 32-bit program is filtered as a 64-bit one is.
  EXPECT_EQ(profile["archMap"][0],
            json({{"architecture", "SCMP_ARCH_X86_64"}, {"subArchitectures", {"SCMP_ARCH_X86", "SCMP_ARCH_X32"}}}));
  EXPECT_EQ(profile["archMap"][1]["architecture"], "SCMP_ARCH_AARCH64");
}

TEST(SandboxSeccomp, TheCreationDropsTheCapabilitiesAndNamesTheFilter) {
  EXPECT_THAT(sandbox_security_args("/data/sandbox-seccomp.json"),
              ElementsAre("--cap-drop", "MKNOD", "--cap-drop", "SETFCAP", "--cap-drop", "FSETID", "--security-opt",
                          "seccomp=/data/sandbox-seccomp.json"));
  // A Podman machine would look for the file inside the machine.
  EXPECT_THAT(sandbox_security_args("C:/data/sandbox-seccomp.json", false),
              ElementsAre("--cap-drop", "MKNOD", "--cap-drop", "SETFCAP", "--cap-drop", "FSETID"));
}

class SandboxSecurity : public testing::EngineTest {
 protected:
  std::filesystem::path profile_path() const { return data_.path() / "us.brenmoor.dorvex" / "sandbox-seccomp.json"; }
  // The container as the engine made it carries the filter the program holds
  // and drops the capabilities.
  void expect_secured(const json& container, const std::string& step) const {
    EXPECT_EQ(container.value("seccomp", json()), json::parse(sandbox_seccomp_profile())) << step;
    // NET_RAW goes too (docker/sandbox_network).
    EXPECT_EQ(container.value("cap_drop", json()), json({"MKNOD", "SETFCAP", "FSETID", "NET_RAW"})) << step;
  }

  testing::FakeHome home_;
  testing::TempDir data_{"data"};
  testing::ScopedEnv data_env_{"XDG_DATA_HOME", data_.path().string()};
};

// Every way a container is made: a new sandbox, a shared folder change, a
// port heal and the flattening of a deep image. The world's "box" was made
// by an earlier version, without any of it, and gets it at its recreation.
TEST_F(SandboxSecurity, EveryCreationGetsTheFilterAndTheDroppedCapabilities) {
  struct Way {
    const char* what;
    std::function<bool()> make;
    int layers;
    const char* made;
  };
  const std::vector<Way> ways = {
      {"a new container", [] { return bool(create_sandbox_container("box2", "dorvex-halvik:local", {}, 20011)); }, 2,
       "box2"},
      {"a share change", [] { return bool(recreate_keeping_port("box", {{"/src", "/work"}})); }, 2, "box"},
      {"a port heal", [] { return bool(heal_sandbox("box")); }, 2, "box"},
      {"a deep image flattened", [] { return bool(recreate_sandbox("box", {}, 20007)); }, 64, "box"},
  };
  for (const auto& way : ways) {
    json world = testing::two_sandbox_world(false);
    world["image_layers"] = {{world["containers"]["box"]["image"].get<std::string>(), way.layers}};
    ASSERT_FALSE(world["containers"]["box"].contains("seccomp"));
    engine_.with_world(world);
    engine_answers();
    ASSERT_TRUE(way.make()) << way.what;
    const json after = engine_.world()["containers"];
    expect_secured(after[way.made], way.what);
  }
  const auto mode = std::filesystem::status(profile_path()).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The file the engine reads is the program's: one left with other text
// (an older version's, or changed by hand) is written again; a data folder
// that cannot hold it fails the creation before the engine is called.
TEST_F(SandboxSecurity, TheFilterFileIsThePrograms) {
  engine_.with_world(testing::two_sandbox_world(false));
  engine_answers();
  std::filesystem::create_directories(profile_path().parent_path());
  testing::write_file(profile_path(), R"({"defaultAction": "SCMP_ACT_ALLOW"})");
  ASSERT_TRUE(create_sandbox_container("box2", "dorvex-halvik:local", {}, 20011));
  EXPECT_EQ(testing::read_file(profile_path()), sandbox_seccomp_profile());
  expect_secured(engine_.world()["containers"]["box2"], "over an old file");

  std::filesystem::remove_all(profile_path().parent_path());
  testing::write_file(profile_path().parent_path(), "a file where the data folder should be");
  const auto before = engine_calls().size();
  const auto refused = create_sandbox_container("box3", "dorvex-halvik:local", {}, 20012);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr(profile_path().string()));
  EXPECT_EQ(engine_calls().size(), before) << "no engine call";
}

}  // namespace
}  // namespace dorvex
