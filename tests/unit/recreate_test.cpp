// The recreation on the stateful fake engine: each step failed in turn,
// and what the engine holds afterwards.
#include "docker/recreate.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "detect.h"
#include "async/after_answer.h"
#include "docker/busy_names.h"
#include "docker/container.h"
#include "docker/heal_flatten.h"
#include "docker/heal_images.h"
#include "docker/recreation_lock.h"
#include "docker/root_acls.h"
#include "docker/sandbox_security.h"
#include "docker/sandbox_network.h"
#include "docker/ssh_port.h"
#include "ssh_config.h"
#include "support/engine_fixture.h"
#include "support/home_dir.h"
#include "support/sandbox_world.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using Args = std::vector<std::string>;
using nlohmann::json;

std::vector<std::string> matching(const std::vector<std::string>& names, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  }
  return out;
}

class Recreate : public testing::EngineTest {
 protected:
  // The recreation's own heal image, and the backups left.
  std::vector<std::string> new_heal_images(const json& w) {
    auto images = matching(testing::world_list(w, "images"), "dorvex-halvik-heal:box-");
    images.erase(std::remove(images.begin(), images.end(), "dorvex-halvik-heal:box-1"), images.end());
    return images;
  }
  std::vector<std::string> backups(const json& w) { return matching(testing::world_containers(w), "box-preheal-"); }
  // A heal reads the Host blocks of the SSH configuration.
  testing::FakeHome home_;
  std::vector<Args> calls_starting(const std::string& verb) {
    std::vector<Args> out;
    for (auto& a : engine_calls()) {
      if (!a.empty() && a[0] == verb) out.push_back(a);
    }
    return out;
  }
};

// One step of the recreation failed, for a running and a stopped sandbox.
struct Fault {
  const char* step;
  Args prefix;               // the failing call
  std::vector<testing::FakeReply> replies;
  bool succeeds;             // else the old container is back under its name, as it was
  bool backup_left;
  bool old_heal_image_left;  // the earlier recreation's unused image
};

const testing::FakeReply kBoom{.exit = 1, .err = "boom\n"};
// getfacl's dump of one file with an ACL.
const char* const kAclDump =
    "# file: /srv/notes\n# owner: 0\n# group: 0\nuser::rw-\nuser:1000:r--\ngroup::---\nmask::r--\nother::---\n\n";
const testing::FakeReply kPass{.pass = true};
// The read of the ACLs, by the container's ID.
const Args kAclReadPrefix{"exec", "--user", "0"};
bool is_acl_read(const Args& a) { return a.size() > 3 && Args(a.begin(), a.begin() + 3) == kAclReadPrefix; }

TEST_F(Recreate, EveryFailingStepLeavesWhatTheTableSays) {
  const std::vector<Fault> faults = {
      {"none", {"no-such-call"}, {kBoom}, true, false, false},
      {"status query", {"inspect", "--format"}, {kBoom}, true, false, false},
      {"configuration read", {"inspect", "box"}, {kBoom}, false, false, true},
      {"commit", {"commit"}, {kBoom}, false, false, true},
      {"rename", {"rename", "box"}, {kBoom}, false, false, true},
      {"create", {"create"}, {kBoom}, false, false, true},
      {"stop of the backup", {"stop"}, {kBoom}, true, false, false},
      {"start", {"start", "box"}, {kBoom, kPass}, false, false, true},
      // The ACLs are lost, which the log says; the recreation goes on.
      {"ACL read", {"exec"}, {kBoom}, true, false, false},
      {"ACL restore", {"exec", "-i"}, {kBoom}, true, false, false},
      {"removal of the backup", {"rm", "-f"}, {kBoom}, true, true, false},
      {"image listing", {"images"}, {kBoom}, true, false, true},
      {"image removal", {"rmi"}, {kBoom}, true, false, true},
  };
  for (const Fault& f : faults) {
    for (const bool was_running : {true, false}) {
      SCOPED_TRACE(std::string(f.step) + (was_running ? ", running" : ", stopped"));
      testing::FakeEngine engine;
      engine.with_world(testing::two_sandbox_world(was_running));
      engine.on_prefix(kAclReadPrefix, {{.out = kAclDump}});
      engine.on_prefix(f.prefix, f.replies);

      const Status s = recreate_sandbox("box", {{"/src", "/work"}, {"/more", "/more"}}, 20007);
      const json w = engine.world();
      EXPECT_EQ(s.ok(), f.succeeds) << (s ? "" : s.error());
      if (!s) {
        EXPECT_THAT(s.error(), HasSubstr("boom"));
      }

      const json box = w["containers"]["box"];
      if (f.succeeds) {
        EXPECT_THAT(box["image"].get<std::string>(), StartsWith("dorvex-halvik-heal:box-"));
        EXPECT_EQ(box["running"], true);  // also when it was stopped
        EXPECT_EQ(box["port"], 20007);
        EXPECT_EQ(box["mounts"].size(), 4u);
        EXPECT_EQ(new_heal_images(w).size(), 1u);  // in use by the new container
      } else {
        json old = box;
        old.erase("id");  // the renames kept it: the same container
        EXPECT_EQ(old, testing::two_sandbox_world(was_running)["containers"]["box"]) << "not rolled back";
        EXPECT_THAT(new_heal_images(w), IsEmpty());
      }
      EXPECT_EQ(backups(w).size(), f.backup_left ? 1u : 0u);
      EXPECT_EQ(testing::world_list(w, "images").size(), 3u - !f.old_heal_image_left + new_heal_images(w).size());
      EXPECT_THAT(testing::world_list(w, "images"), Contains("dorvex-halvik-heal:other-5"));  // in use
      EXPECT_EQ(w["containers"]["other"]["running"], true);
      EXPECT_FALSE(is_busy("box"));
      for (const auto& b : backups(w)) EXPECT_FALSE(is_busy(b));
    }
  }
}

// The exact steps, and the volumes the sandbox mounts now (those of the
// name it was created under), carried over.
TEST_F(Recreate, RunsItsStepsInOrderAndKeepsTheContainersVolumes) {
  engine_.with_world(testing::two_sandbox_world(true));
  ASSERT_TRUE(recreate_sandbox("box", {{"/src", "/work"}}, 20007));
  auto calls = engine_calls();
  ASSERT_EQ(calls.size(), 15u);
  // The ACLs are read in the running container, by its ID, beside the steps
  // up to the create, and before the stop; with none, nothing sets them
  // again.
  const auto acl_read = std::find_if(calls.begin(), calls.end(), is_acl_read);
  ASSERT_NE(acl_read, calls.end());
  EXPECT_EQ(*acl_read, read_root_acls_args(acl_read->at(3)));
  EXPECT_LT(acl_read, std::find_if(calls.begin(), calls.end(), [](const Args& a) { return a[0] == "stop"; }));
  calls.erase(acl_read);
  // The depth of the image the container runs decides how its files are kept.
  const Args image_inspect = calls[1];
  calls.erase(calls.begin() + 1);
  // On the engine's default network, the sandbox gets a network of its own,
  // made after the file system is kept and before the container moves aside.
  EXPECT_EQ(calls[2], (Args{"network", "ls", "--filter", "label=us.brenmoor.dorvex=1", "--format", "{{.Name}}"}));
  EXPECT_EQ(calls[5], network_create_args("dorvex-halvik-net-box"));
  calls.erase(calls.begin() + 2, calls.begin() + 6);
  const std::string image = calls[1].back();
  const std::string backup = calls[2][2];
  EXPECT_THAT(image, StartsWith("dorvex-halvik-heal:box-"));
  EXPECT_EQ(backup, "box-preheal-" + image.substr(std::string("dorvex-halvik-heal:box-").size()));
  // One read of the container gives its state too.
  EXPECT_EQ(calls[0], (Args{"inspect", "box"}));
  EXPECT_EQ(image_inspect, (Args{"image", "inspect", "dorvex-halvik:local"}));
  EXPECT_EQ(calls[1].front(), "commit");
  EXPECT_EQ(Args(calls[1].end() - 2, calls[1].end()), (Args{"box", image}));
  EXPECT_EQ(calls[2], (Args{"rename", "box", backup}));
  EXPECT_EQ(calls[3], (Args{"create", "--name", "box", "--hostname", "box", "--label", "us.brenmoor.dorvex=1",
                            "--restart", "unless-stopped", "-p", "127.0.0.1:20007:22/tcp", "--cap-drop", "MKNOD",
                            "--cap-drop", "SETFCAP", "--cap-drop", "FSETID", "--security-opt",
                            "seccomp=" + sandbox_seccomp_path().string(), "-v",
                            "dorvex-halvik-home-first:/home/ubuntu", "-v", "dorvex-halvik-sshkeys-first:/etc/ssh/host_keys",
                            "-v", "/src:/work", "--network", "dorvex-halvik-net-box", "--label",
                            "us.brenmoor.dorvex.network=dorvex-halvik-net-box", "--cap-drop", "NET_RAW", image}));
  EXPECT_EQ(calls[4], (Args{"stop", backup}));
  EXPECT_EQ(calls[5], (Args{"start", "box"}));
  EXPECT_EQ(calls[6], (Args{"rm", "-f", backup}));
  EXPECT_EQ(calls[7], (Args{"images", "dorvex-halvik-heal", "--format", "{{.Repository}}:{{.Tag}}"}));
  // Every heal image but the one just made (held until the end), in one
  // call: the one in use by "other" is refused by the engine, the unused one
  // goes.
  EXPECT_EQ(calls[8], (Args{"rmi", "dorvex-halvik-heal:box-1", "dorvex-halvik-heal:other-5"}));

  // A stopped container is started for the read of its ACLs, once it has
  // moved aside and its successor is made, and stopped again; it needs no
  // other stop.
  engine_.with_world(testing::two_sandbox_world(false));
  const size_t before = engine_calls().size();
  ASSERT_TRUE(recreate_sandbox("box", {}, 20007));
  calls = engine_calls();
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
  const auto created = std::find_if(calls.begin(), calls.end(), [](const Args& a) { return a[0] == "create"; });
  ASSERT_LT(created + 4, calls.end());
  const std::string id = created[1].back();
  EXPECT_EQ(created[1], (Args{"start", id}));
  EXPECT_EQ(created[2], read_root_acls_args(id));
  EXPECT_EQ(created[3], (Args{"stop", id}));
  EXPECT_EQ(created[4], (Args{"start", "box"}));
  EXPECT_THAT(calls_starting("stop"), ::testing::SizeIs(2));
}

// The ACLs go from the old container to the new one: read before its file
// system is saved, set again once the new one runs, as getfacl wrote them.
TEST_F(Recreate, TheRootFileSystemsAclsAreSetAgainInTheNewContainer) {
  for (const bool was_running : {true, false}) {
    SCOPED_TRACE(was_running ? "running" : "stopped");
    testing::FakeEngine engine;
    engine.with_world(testing::two_sandbox_world(was_running));
    engine.on_prefix(kAclReadPrefix, {{.out = kAclDump}});
    ASSERT_TRUE(recreate_sandbox("box", {}, 20007));
    std::vector<Args> calls;
    std::string restored;
    for (auto& c : engine.calls()) {
      if (c.args == version_query()) continue;
      calls.push_back(c.args);
      if (c.args == restore_root_acls_args("box")) restored = c.stdin_data;
    }
    const auto index = [&](const std::function<bool(const Args&)>& pred, bool last = false) {
      const auto it = last ? std::find_if(calls.rbegin(), calls.rend(), pred).base() - 1
                           : std::find_if(calls.begin(), calls.end(), pred);
      return it - calls.begin();
    };
    const auto verb = [](const char* v) { return [v](const Args& a) { return a[0] == v; }; };
    const auto read = index(is_acl_read);
    ASSERT_LT(read, static_cast<std::ptrdiff_t>(calls.size()));
    // A running one is read before its backup's stop; a stopped one is
    // started for the read once its successor is made, and stopped again.
    if (was_running) {
      EXPECT_LT(read, index(verb("stop")));
    } else {
      EXPECT_GT(read, index(verb("create")));
      EXPECT_EQ(calls[read - 1], (Args{"start", calls[read].at(3)}));
      EXPECT_EQ(calls[read + 1], (Args{"stop", calls[read].at(3)}));
    }
    // Set again after the new container's start, as the read gave them.
    const auto restore = index([](const Args& a) { return a == restore_root_acls_args("box"); });
    EXPECT_GT(restore, index([](const Args& a) { return a == Args{"start", "box"}; }, true));
    EXPECT_EQ(restored, kAclDump);
  }
  // A sandbox without getfacl (exit 3 from the read's script) has no ACL to
  // keep, and one never started holds only its image's files: neither is
  // set again.
  for (const bool started : {true, false}) {
    testing::FakeEngine engine;
    json world = testing::two_sandbox_world(started);
    if (!started) world["containers"]["box"]["started"] = false;
    engine.with_world(world);
    engine.on_prefix(kAclReadPrefix, {{.exit = 3}});
    ASSERT_TRUE(recreate_sandbox("box", {}, 20007));
    for (const auto& a : engine.call_args()) {
      EXPECT_NE(a, restore_root_acls_args("box"));
      if (!started) EXPECT_FALSE(is_acl_read(a));
    }
  }
}

// Within a command the backup's removal and the image clean-up come after
// the answer, under the recreation's lock until they are done, so another
// recreation of the sandbox waits for them.
TEST_F(Recreate, TheCleanUpComesAfterTheAnswer) {
  testing::TempDir data{"data"};
  const testing::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  engine_.with_world(testing::two_sandbox_world(true));
  {
    AfterAnswer later;
    ASSERT_TRUE(recreate_sandbox("box", {}, 20007));
    EXPECT_EQ(backups(engine_.world()).size(), 1u);
    EXPECT_TRUE(calls_starting("images").empty());
    auto held = try_lock_recreation("box");
    ASSERT_TRUE(held);
    EXPECT_FALSE(*held) << "the recreation's lock was let go before its clean-up";
    EXPECT_FALSE(is_busy("box"));
    later.run();
    EXPECT_THAT(backups(engine_.world()), IsEmpty());
    EXPECT_EQ(calls_starting("images").size(), 1u);
    auto free = try_lock_recreation("box");
    ASSERT_TRUE(free);
    EXPECT_TRUE(*free);
  }
}

// A garbled listing of many lines costs one bounded removal, of heal images
// only.
TEST_F(Recreate, TheCleanUpRemovesInOneBoundedCall) {
  std::string listing = "dorvex-halvik-heal:box-1\nsomeone/else:1\ndorvex-halvik-heal:a b\n";
  for (int i = 0; i < 100000; ++i) listing += "dorvex-halvik-heal:x-" + std::to_string(i) + "\n";
  engine_.on_prefix({"images"}, {{.out = listing}});
  clean_up_heal_images();
  const auto removals = calls_starting("rmi");
  ASSERT_EQ(removals.size(), 1u);
  ASSERT_EQ(removals[0].size(), 1 + kMaxImagesRemovedAtOnce);
  EXPECT_EQ(removals[0][1], "dorvex-halvik-heal:box-1");
  EXPECT_EQ(removals[0][2], "dorvex-halvik-heal:x-0");
  // Nothing to remove: no call.
  engine_.on_prefix({"images"}, {{.out = "dorvex-halvik-heal:<none>\n\n"}});
  clean_up_heal_images();
  EXPECT_EQ(calls_starting("rmi").size(), 1u);
}

TEST_F(Recreate, ARollBackRunsItsStepsAndRestartsOnlyARunningSandbox) {
  for (const bool was_running : {true, false}) {
    testing::FakeEngine engine;
    engine.with_world(testing::two_sandbox_world(was_running));
    engine.on_prefix({"start", "box"}, {kBoom, kPass});
    ASSERT_FALSE(recreate_sandbox("box", {}, 20007));
    std::vector<Args> tail;
    for (auto& a : engine.call_args()) tail.push_back(a);
    // Last, the network made for it goes again.
    EXPECT_EQ(tail.back(), (Args{"network", "rm", "dorvex-halvik-net-box"}));
    const auto rmi = std::find_if(tail.rbegin(), tail.rend(), [](const Args& a) { return a[0] == "rmi"; });
    tail.erase(rmi.base(), tail.end());
    tail.erase(tail.begin(), tail.end() - (was_running ? 4 : 3));
    const std::string backup = "box-preheal-" + tail.back()[1].substr(std::string("dorvex-halvik-heal:box-").size());
    // The new container goes by its full ID, never by the name.
    ASSERT_EQ(tail[0].size(), 3u);
    EXPECT_EQ(tail[0][2].size(), 64u);
    std::vector<Args> expected = {{"rm", "-f", tail[0][2]}, {"rename", backup, "box"}};
    if (was_running) expected.push_back({"start", "box"});
    expected.push_back({"rmi", tail.back()[1]});
    EXPECT_EQ(tail, expected);
  }
}

#ifndef _WIN32
// A port of 127.0.0.1 held by this test: listening (the sandbox answers)
// or only bound (nothing answers, and nobody else takes it).
class HeldPort {
 public:
  explicit HeldPort(bool answers) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0 && (!answers || ::listen(fd_, 4) == 0);
    port_ = ntohs(addr.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

// The old container's stop fails, so the new one's start finds its port in
// use: the roll-back keeps the old one running, and ends with it answering
// on its port, restarted when it did not (the engine's clean-up of the
// failed start can take its port rules).
TEST_F(Recreate, ARollBackAfterAFailedStopEndsWithTheSandboxReachable) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answering" : "not answering");
    const HeldPort held(answers);
    ASSERT_TRUE(held.ok());
    json world = testing::two_sandbox_world(true);
    world["containers"]["box"]["port"] = held.port();
    testing::FakeEngine engine;
    engine.with_world(world);
    engine.on_prefix({"stop"}, {{.exit = 137, .err = "signal: killed\n"}});
    const Status s = recreate_sandbox("box", {}, held.port());
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error(), HasSubstr("address already in use"));
    std::vector<Args> restarts;
    for (auto& a : engine.call_args()) {
      if (a[0] == "restart") restarts.push_back(a);
    }
    const std::vector<Args> restarted = {{"restart", "box"}};
    EXPECT_EQ(restarts, answers ? std::vector<Args>() : restarted);
    const json w = engine.world();
    EXPECT_EQ(w["containers"]["box"]["running"], true);
    EXPECT_EQ(w["containers"]["box"]["port"], held.port());
    EXPECT_THAT(backups(w), IsEmpty());
  }
}

#endif  // _WIN32

// The name cannot be restored: the error stays the create's, and one line
// on stderr names the backup so the user can find the sandbox.
TEST_F(Recreate, ARollBackThatCannotRestoreTheNameSaysWhereTheSandboxIs) {
  engine_.with_world(testing::two_sandbox_world(true));
  engine_.on_prefix({"create"}, {kBoom});
  engine_.on_prefix({"rename"}, {kPass, kBoom});
  ::testing::internal::CaptureStderr();
  const Status s = recreate_sandbox("box", {}, 20007);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error(), StartsWith("docker create --name box "));
  const json w = engine_.world();
  const auto left = backups(w);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(w["containers"].contains("box"));
  EXPECT_THAT(err, HasSubstr("[recreate] box: could not restore the name; the old container is kept as " + left[0]));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(Recreate, RefusesValuesThatWouldChangeTheMountBeforeAnyEngineCall) {
  engine_.with_world(testing::two_sandbox_world(true));
  for (const SharedFolder& bad : {SharedFolder{"/home/me", "/work:U"}, SharedFolder{"/a,b", "/w"},
                                  SharedFolder{"/home/me", "relative"}}) {
    EXPECT_FALSE(recreate_sandbox("box", {bad}, 20007)) << bad.vm_path;
    EXPECT_FALSE(recreate_keeping_port("box", {bad})) << bad.vm_path;
  }
  EXPECT_FALSE(recreate_sandbox("--all", {}, 20007));
  EXPECT_THAT(calls_starting("commit"), IsEmpty());
  EXPECT_THAT(calls_starting("create"), IsEmpty());
}

TEST_F(Recreate, KeepingThePortUsesTheLiveMappingThenTheConfiguration) {
  json world = testing::two_sandbox_world(true);
  world["containers"]["never"] = testing::sandbox_container(false, 20005, "never");
  world["containers"]["never"]["started"] = false;
  world["containers"]["portless"] = testing::sandbox_container(false, 0, "portless");
  world["containers"]["portless"]["port"] = nullptr;
  engine_.with_world(world);

  ASSERT_TRUE(recreate_keeping_port("box", {{"/src", "/work"}, {"/new", "/new"}}));
  ASSERT_TRUE(recreate_keeping_port("never", {}));
  const json w = engine_.world();
  EXPECT_EQ(w["containers"]["box"]["port"], 20001);
  EXPECT_EQ(w["containers"]["never"]["port"], 20005);
  EXPECT_EQ(w["containers"]["never"]["running"], true);

  EXPECT_EQ(recreate_keeping_port("portless", {}).error(), "Container chưa từng chạy, không có cổng SSH để giữ lại.");
  EXPECT_EQ(engine_.world()["containers"]["portless"], world["containers"]["portless"]);
}

TEST_F(Recreate, AHealMovesTheSandboxToAFreePortWithItsFolders) {
  engine_.with_world(testing::two_sandbox_world(false));
  const auto port = heal_sandbox("box");
  ASSERT_TRUE(port) << port.error();
  EXPECT_GE(*port, 20000);
  EXPECT_LE(*port, 29999);
  const json box = engine_.world()["containers"]["box"];
  EXPECT_EQ(box["port"], *port);
  EXPECT_EQ(box["running"], true);
  EXPECT_THAT(box["mounts"].dump(), HasSubstr("\"source\":\"/src\""));
  EXPECT_THAT(box["mounts"].dump(), HasSubstr("dorvex-halvik-home-first"));
}

// A heal never moves a sandbox onto the port of another: a stopped one's,
// which it takes back when it starts, or one that a block of the program
// names, though nothing listens on either.
TEST_F(Recreate, AHealPassesOverThePortsOfOtherSandboxes) {
  json world = testing::two_sandbox_world(false);
  const std::uint32_t start = ssh_port_start_offset("box");
  world["containers"]["parked"] = testing::sandbox_container(false, ssh_port_candidate(start, 0), "parked");
  engine_.with_world(world);
  ASSERT_TRUE(upsert_host_entry("gone", "127.0.0.1", ssh_port_candidate(start, 1), "ubuntu", "/k"));
  const auto port = heal_sandbox("box");
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(*port, ssh_port_candidate(start, 2));
}

// Without its mounts a heal would bring the sandbox back without the
// user's folders; with mounts that are not plain data it would change them.
TEST_F(Recreate, AHealWhoseMountsCannotBeUsedChangesNothing) {
  json world = testing::two_sandbox_world(false);
  world["containers"]["odd"] = testing::sandbox_container(false, 20009, "odd", {{"/home/me", "/w:U"}});
  engine_.with_world(world);
  // Neither the reading of every container nor the sandbox's own read
  // gives its mounts.
  engine_.on_prefix({"ps", "-a", "--no-trunc"}, {{.exit = 1, .err = "Error: engine hiccup\n"}, kPass});
  engine_.on({"inspect", "box"}, {{.exit = 1, .err = "Error: engine hiccup\n"}});
  EXPECT_EQ(heal_sandbox("box").error(), "docker inspect box failed: Error: engine hiccup");
  EXPECT_THAT(heal_sandbox("odd").error(), HasSubstr("/w:U"));
  EXPECT_EQ(engine_.world(), world);
  EXPECT_THAT(calls_starting("commit"), IsEmpty());
}

// A sandbox on its own network keeps it; the program's networks are asked
// while the file system is saved, and a failed answer undoes the save.
TEST_F(Recreate, ASandboxKeepsItsOwnNetwork) {
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "answered" : "refused");
    testing::FakeEngine engine;
    json world = testing::two_sandbox_world(true);
    world["containers"]["box"]["network"] = "dorvex-halvik-net-box";
    world["networks"] = {{"dorvex-halvik-net-box", {{"labels", {{"us.brenmoor.dorvex", "1"}}}, {"options", {"isolate=true"}}}}};
    engine.with_world(world);
    if (!readable) engine.on_prefix({"network", "ls"}, {kBoom});
    const Status s = recreate_sandbox("box", {}, 20007);
    const json w = engine.world();
    EXPECT_EQ(s.ok(), readable) << (s ? "" : s.error());
    EXPECT_EQ(w["containers"]["box"]["network"], "dorvex-halvik-net-box");
    EXPECT_EQ(w["networks"].size(), 1u);
    EXPECT_THAT(new_heal_images(w).size(), readable ? 1u : 0u);
    for (const auto& a : engine.call_args()) EXPECT_NE(a[0] + (a.size() > 1 ? a[1] : ""), "networkcreate");
  }
}

// A heal reads every container once, for the port choice, and takes the
// sandbox's object from that reading, with the image it runs; the image is
// read on its own only when the reference listed names another image.
TEST_F(Recreate, AHealReadsTheSandboxWithEveryContainer) {
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "the listed reference moved" : "the listed reference");
    json world = testing::two_sandbox_world(true);
    world["images"].push_back("dorvex-halvik:older");
    world["image_config"]["dorvex-halvik:older"] = {{"Labels", {{"made", "older"}}}};
    if (moved) world["containers"]["box"]["listed_image"] = "dorvex-halvik:older";
    engine_.with_world(world);
    const size_t before = engine_calls().size();
    ASSERT_TRUE(heal_sandbox("box"));
    const auto all = engine_calls();
    std::vector<Args> calls(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    std::vector<Args> image_reads;
    for (const auto& a : calls) {
      EXPECT_NE(a, (Args{"inspect", "box"}));
      if (a.size() > 1 && a[0] == "image" && a[1] == "inspect") image_reads.push_back(a);
    }
    const std::vector<Args> by_id = {{"image", "inspect", "dorvex-halvik:local"}};
    EXPECT_EQ(image_reads, moved ? by_id : std::vector<Args>());
    EXPECT_EQ(engine_.world()["containers"]["box"]["mounts"].size(), 3u);  // the two volumes and the share
    // The commit carries the configuration of the image the sandbox runs.
    EXPECT_THAT(calls_starting("commit").back(), Contains("EXPOSE 22/tcp"));
    EXPECT_THAT(calls_starting("commit").back(), Not(Contains("LABEL \"made\"=\"older\"")));
  }
}

TEST_F(Recreate, AContainerThatIsNotTheProgramsIsNotRecreated) {
  json world = testing::two_sandbox_world(true);
  world["containers"]["postgres"] = testing::sandbox_container(true, 5432, "pg");
  world["containers"]["postgres"]["labels"] = json::object();
  engine_.with_world(world);
  EXPECT_THAT(recreate_sandbox("postgres", {}, 20007).error(), HasSubstr("không phải là sandbox"));
  EXPECT_THAT(heal_sandbox("postgres").error(), HasSubstr("không phải là sandbox"));
  EXPECT_EQ(engine_.world(), world);
}

// A heal image between its commit and its create is used by no container;
// the clean-up of another recreation must not take it.
TEST_F(Recreate, TheCleanUpPassesOverImagesOfRecreationsUnderWay) {
  engine_.with_world(testing::two_sandbox_world(true));
  {
    const HealImagePin pin("box-1");
    clean_up_heal_images();
    EXPECT_THAT(testing::world_list(engine_.world(), "images"), Contains("dorvex-halvik-heal:box-1"));
  }
  clean_up_heal_images();
  EXPECT_THAT(testing::world_list(engine_.world(), "images"), Not(Contains("dorvex-halvik-heal:box-1")));
  EXPECT_THAT(testing::world_list(engine_.world(), "images"), Contains("dorvex-halvik-heal:other-5"));
}

// The sandbox's image (the commits stacked so far) as deep as a heal image
// may grow.
json world_at_layer_bound(bool running, std::size_t layers = kMaxHealLayers) {
  json w = testing::two_sandbox_world(running);
  w["image_layers"] = {{w["containers"]["box"]["image"].get<std::string>(), layers}};
  return w;
}

int box_image_depth(const json& w) {
  const std::string image = w["containers"]["box"]["image"];
  return w["image_layers"].value(image, 2);
}

// At the bound the container's files are laid down as one layer, with the
// image's configuration, piped from the export into the import: no copy on
// disk, so a temporary folder with no room left does not matter.
TEST_F(Recreate, AnImageAtTheLayerBoundIsFlattenedWithItsConfiguration) {
  engine_.with_world(world_at_layer_bound(true));
  const testing::ScopedEnv no_room("TMPDIR", "/nonexistent/no-room");
  ASSERT_TRUE(recreate_sandbox("box", {{"/src", "/work"}}, 20007));
  EXPECT_THAT(calls_starting("commit"), IsEmpty());
  EXPECT_EQ(calls_starting("export"), (std::vector<Args>{{"export", "box"}}));
  const auto imports = calls_starting("import");
  ASSERT_EQ(imports.size(), 1u);
  const json w = engine_.world();
  const std::string image = w["containers"]["box"]["image"];
  EXPECT_THAT(image, StartsWith("dorvex-halvik-heal:box-"));
  EXPECT_EQ(imports[0][imports[0].size() - 2], "-");
  EXPECT_EQ(imports[0].back(), image);
  for (const auto& call : engine_.calls()) {
    if (call.args[0] == "import") EXPECT_EQ(call.stdin_data, "file system of box\n");
    // Podman's import stages its input in a temporary folder: the engine's
    // own, never the program's TMPDIR.
    const bool copies = call.args[0] == "import" || call.args[0] == "export";
    EXPECT_EQ(call.env.contains("TMPDIR"), !copies) << call.args[0];
  }
  EXPECT_EQ(w["image_config"][image]["Changes"],
            json({"ENTRYPOINT [\"/usr/local/bin/entrypoint.sh\"]",
                  "ENV PATH=\"/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\"", "EXPOSE 22/tcp",
                  "LABEL \"us.brenmoor.dorvex.template\"=\"abc\""}));
  EXPECT_EQ(box_image_depth(w), 1);
  EXPECT_EQ(w["containers"]["box"]["running"], true);
  EXPECT_EQ(w["containers"]["box"]["port"], 20007);
  EXPECT_EQ(w["containers"]["box"]["mounts"].size(), 3u);  // the two volumes and the share
  EXPECT_THAT(backups(w), IsEmpty());
}

// However often a sandbox is recreated, its image never grows past the bound.
TEST_F(Recreate, ASandboxRecreatedAgainAndAgainStaysWithinTheBound) {
  engine_.with_world(world_at_layer_bound(true, kMaxHealLayers - 2));
  std::vector<int> depths;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(recreate_sandbox("box", {}, 20007));
    depths.push_back(box_image_depth(engine_.world()));
  }
  const int bound = static_cast<int>(kMaxHealLayers);
  EXPECT_EQ(depths, (std::vector<int>{bound - 1, bound, 1, 2, 3}));
  EXPECT_EQ(calls_starting("import").size(), 1u);
}

// A failing step of the flattening: the old container stays as it was,
// running if it ran, with no image of this recreation, no folder left and
// no name busy.
TEST_F(Recreate, EveryFailingStepOfTheFlatteningChangesNothing) {
  struct FlattenFault {
    const char* step;
    Args prefix;
    std::vector<testing::FakeReply> replies;
    json config;  // the image's configuration, when not the world's
  };
  const json bad_env = {{"Env", {"A=say \"hi\""}}};
  const std::vector<FlattenFault> faults = {
      {"export", {"export"}, {kBoom}, nullptr},
      {"import", {"import"}, {kBoom}, nullptr},
      {"a value no change line carries", {"no-such-call"}, {kBoom}, bad_env},
  };
  for (const FlattenFault& f : faults) {
    for (const bool was_running : {true, false}) {
      SCOPED_TRACE(std::string(f.step) + (was_running ? ", running" : ", stopped"));
      testing::FakeEngine engine;
      json start = world_at_layer_bound(was_running);
      if (!f.config.is_null()) start["image_config"] = {{start["containers"]["box"]["image"], f.config}};
      engine.with_world(start);
      engine.on_prefix(f.prefix, f.replies);

      const Status s = recreate_sandbox("box", {{"/src", "/work"}}, 20007);
      ASSERT_FALSE(s);
      const json w = engine.world();
      json old = w["containers"]["box"];
      old.erase("id");
      EXPECT_EQ(old, start["containers"]["box"]);
      EXPECT_THAT(new_heal_images(w), IsEmpty());
      EXPECT_THAT(backups(w), IsEmpty());
      EXPECT_FALSE(is_busy("box"));
      if (f.prefix[0] != "no-such-call") {
        // The engine that ran is named, and the step.
        EXPECT_THAT(s.error(), StartsWith(std::string(bare_program_name(chosen_runtime())) + " " + f.prefix[0] + " "));
        EXPECT_THAT(s.error(), HasSubstr(" failed: boom"));
      }
    }
  }
}

// A commit writes the container's own settings into the image (its host
// name, the engine's variables, the program's label); the image a sandbox
// is recreated from carries the image's own configuration: each commit
// gives its values back and names the new container's host, a flatten
// carries nothing else.
TEST_F(Recreate, TheNewImageCarriesTheImagesOwnConfigurationNotTheContainers) {
  json start = testing::two_sandbox_world(true);
  start["containers"]["box"]["hostname"] = "box";
  engine_.with_world(start);
  auto config_of_image = [&](const std::string& container) {
    const json w = engine_.world();
    return w["image_config"][w["containers"][container]["image"].get<std::string>()];
  };
  auto env_of = [](const json& config, const std::string& key) {
    for (const auto& e : config["Env"]) {
      if (e.get<std::string>().rfind(key + "=", 0) == 0) return e.get<std::string>().substr(key.size() + 1);
    }
    return std::string("(none)");
  };
  ASSERT_TRUE(recreate_sandbox("box", {}, 20007));
  EXPECT_EQ(env_of(config_of_image("box"), "PATH"), "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  EXPECT_EQ(config_of_image("box")["Labels"]["us.brenmoor.dorvex.template"], "abc");
  // Renamed, then recreated: the image names the new host, not the old.
  ASSERT_TRUE(run_runtime_checked({"rename", "box", "moved"}));
  ASSERT_TRUE(recreate_sandbox("moved", {}, 20008));
  EXPECT_EQ(env_of(config_of_image("moved"), "HOSTNAME"), "moved");
  // Flattened: the sandbox image's configuration and nothing more.
  json w = engine_.world();
  w["image_layers"][w["containers"]["moved"]["image"].get<std::string>()] = kMaxHealLayers;
  engine_.with_world(w);
  ASSERT_TRUE(recreate_sandbox("moved", {}, 20009));
  EXPECT_EQ(config_of_image("moved")["Changes"],
            json({"ENTRYPOINT [\"/usr/local/bin/entrypoint.sh\"]",
                  "ENV PATH=\"/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\"", "EXPOSE 22/tcp",
                  "LABEL \"us.brenmoor.dorvex.template\"=\"abc\""}));
}

TEST(ImportChanges, CarryTheImagesConfigurationOrRefuseWhatALineCannotHold) {
  const json full = {{"Entrypoint", {"/e.sh", "a b"}},
                     {"Cmd", {"-x"}},
                     {"Env", {"PATH=/bin", "GREETING=hello world"}},
                     {"User", "ubuntu"},
                     {"WorkingDir", "/home/ubuntu"},
                     {"ExposedPorts", {{"22/tcp", json::object()}, {"8080/udp", json::object()}}},
                     {"Labels", {{"a.b", "1"}, {"note", "two words"}}}};
  auto lines = import_changes(full);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_THAT(*lines, ElementsAre("ENTRYPOINT [\"/e.sh\",\"a b\"]", "CMD [\"-x\"]", "ENV PATH=\"/bin\"",
                                  "ENV GREETING=\"hello world\"", "USER ubuntu", "WORKDIR /home/ubuntu",
                                  "EXPOSE 22/tcp", "EXPOSE 8080/udp", "LABEL \"a.b\"=\"1\"",
                                  "LABEL \"note\"=\"two words\""));
  auto none = import_changes({{"Entrypoint", nullptr}, {"Cmd", json::array()}, {"Env", nullptr}});
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
  const std::vector<json> refused = {
      {{"Env", {"A=$HOME"}}},       {{"Env", {"A=back\\slash"}}}, {{"Env", {"A=line\nbreak"}}},
      {{"Env", {"NOVALUE"}}},       {{"User", "two words"}},      {{"WorkingDir", "/a\"b"}},
      {{"Labels", {{"k", 1}}}},     {{"Labels", {{"k\"", "v"}}}}, {{"Cmd", {"a", 1}}},
      {{"Entrypoint", {"a\nb"}}},
  };
  for (const json& config : refused) {
    SCOPED_TRACE(config.dump());
    EXPECT_FALSE(import_changes(config));
  }
}

}  // namespace
}  // namespace dorvex
