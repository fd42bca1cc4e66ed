#include "docker/sandbox_create.h"

#include <algorithm>
#include <latch>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/container_facts.h"
#include "docker/sandbox_host_keys.h"
#include "docker/sandbox_network.h"
#include "docker/sandbox_security.h"
#include "docker/ssh_port.h"
#include "ssh_config.h"
#include "state.h"
#include "support/engine_fixture.h"
#include "support/fake_clock.h"
#include "support/home_dir.h"
#include "support/read_only_bind.h"
#include "support/ssh_greeter.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

const std::vector<std::string> kVolumesInUse = {"volume", "ls", "--filter", "dangling=false", "--format", "{{.Name}}"};

using ::testing::HasSubstr;
using Args = std::vector<std::string>;

TEST(TemplateHash, IdentifiesBothFilesExactly) {
  testing::TempDir dir;
  struct Case { std::string dockerfile, entrypoint, id; };
  for (const Case& c : {Case{"", "", "0a99c907b6f64763"}, Case{"abc", "", "650c2f2d77a26d79"}}) {
    testing::write_file(dir / "Dockerfile", c.dockerfile);
    testing::write_file(dir / "entrypoint.sh", c.entrypoint);
    EXPECT_EQ(*template_hash(dir / "Dockerfile", dir / "entrypoint.sh"), c.id);
  }
  // The same bytes split differently between the files give another id.
  testing::write_file(dir / "Dockerfile", "ab");
  testing::write_file(dir / "entrypoint.sh", "c");
  EXPECT_NE(*template_hash(dir / "Dockerfile", dir / "entrypoint.sh"), "650c2f2d77a26d79");
  EXPECT_EQ(template_hash(dir / "missing", dir / "entrypoint.sh").error(), "No such file or directory (os error 2)");
}

TEST(KeyName, MustBeAPlainFileName) {
  for (const char* ok : {"dorvex_halvik", "id ed25519", ".hidden", "k..k"}) EXPECT_TRUE(is_plain_file_name(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "/etc/passwd", "a\nb", "a\x7f"}) {
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  }
}

TEST(WaitForSshd, OnlyTheServersGreetingCounts) {
  testing::FakeClock clock;
  testing::Greeter sshd("SSH-2.0-OpenSSH_9.2\r\n");
  EXPECT_TRUE(wait_for_sshd(sshd.port(), clock));
  EXPECT_TRUE(clock.sleeps().empty());

  // A proxy that accepts and hangs up, as before sshd listens: asked again
  // 100 ms after each attempt, for 90 s.
  testing::Greeter proxy("");
  const Status s = wait_for_sshd(proxy.port(), clock);
  EXPECT_EQ(s.error(), "sshd không phản hồi trên cổng " + std::to_string(proxy.port()) + " sau khi chờ");
  EXPECT_EQ(proxy.connections(), 900);
  EXPECT_EQ(clock.sleeps(), std::vector<Clock::duration>(900, std::chrono::milliseconds(100)));

  testing::Greeter http("HTTP/1.1 400 Bad Request\r\n");
  EXPECT_FALSE(wait_for_sshd(http.port(), clock));
}

class Install : public testing::EngineTest {
 protected:
  Install() {
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    testing::write_file(resources_ / "Dockerfile", "FROM debian:bookworm-slim\n");
    testing::write_file(resources_ / "entrypoint.sh", "#!/bin/sh\n");
    template_id_ = *template_hash(resources_ / "Dockerfile", resources_ / "entrypoint.sh");
  }
  ~Install() override { ::unsetenv("TMPDIR"); }

  // An engine on which every step of a creation succeeds.
  void healthy_engine(const std::string& label = "<no value>") {
    engine_answers();
    engine_.on(label_query(), {{.out = label + "\n"}});
    engine_.on_prefix({"build"}, {{.out = "built\n"}});
    engine_.on({"inspect", "--type=container", "box"}, {{.exit = 1, .err = "no such container"}});
    engine_.on_prefix({"create"}, {{.out = "id\n"}});
    engine_.on({"start", "box"}, {{.out = "box\n"}});
    // The key's installation prints the host keys.
    engine_.on_prefix({"exec", "-i", "box"}, {{.out = kHostKeys}});
    engine_.on({"port", "box", "22/tcp"}, {{.out = "0.0.0.0:" + std::to_string(sshd_.port()) + "\n"}});
  }
  // The public host keys as the sandbox's files hold them.
  static constexpr const char* kHostKeys =
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJ1vYXJkZXJzYW5kYm94aG9zdGtleTAwMDAwMDAw \n"
      "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQC7 \n";
  std::string known_hosts() const { return testing::read_file(home_.path() / ".ssh" / "dorvex_halvik_known_hosts"); }
  // The host port the creation asked the engine to publish.
  std::string published_port() const {
    for (const auto& a : engine_calls()) {
      if (a[0] != "create") continue;
      for (size_t i = 0; i + 1 < a.size(); ++i) {
        if (a[i] == "-p") return a[i + 1].substr(10, a[i + 1].size() - 17);  // 127.0.0.1:PORT:22/tcp
      }
    }
    return "";
  }
  static Args label_query() {
    return {"image", "inspect", "--format", "{{ index .Config.Labels \"us.brenmoor.dorvex.template\" }}",
            "dorvex-halvik:local"};
  }
  Result<std::string> install(std::string name = "box", std::string key = "dorvex_halvik") {
    return install_vm(app_, InstallOpts{std::move(name), std::move(key)}, clock_);
  }
  bool called(const std::string& first) const {
    for (const auto& a : engine_calls()) {
      if (!a.empty() && a[0] == first) return true;
    }
    return false;
  }
  bool build_context_left() const { return !std::filesystem::is_empty(tmp_.path()); }

  testing::FakeHome home_;
  testing::TempDir tmp_{"tmp"};
  testing::TempDir resources_{"resources"};
  testing::TempDir data_{"data"};
  testing::TestApp app_{data_.path(), resources_.path()};
  testing::FakeClock clock_;
  testing::Greeter sshd_{"SSH-2.0-test\r\n"};
  std::string template_id_;
};

TEST_F(Install, CreatesTheSandboxFromStartToFinish) {
  healthy_engine();
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "127.0.0.1");

  const std::string key = (home_.path() / "dorvex_halvik").string();
  ASSERT_TRUE(std::filesystem::exists(key + ".pub"));
  EXPECT_THAT(testing::read_file(key + ".pub"), HasSubstr(" dorvex_halvik"));

  const auto calls = engine_calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], label_query());
  const auto& build = calls[1];
  ASSERT_EQ(build[0], "build");
  EXPECT_EQ(build[4], "us.brenmoor.dorvex.template=" + template_id_);
  EXPECT_THAT(build[5], ::testing::MatchesRegex(".*/\\.tmp[A-Za-z0-9]{8}"));
  EXPECT_FALSE(build_context_left());
  // The container is made under the program's system call filter.
  const std::string filter = "seccomp=" + sandbox_seccomp_path().string();
  bool filtered = false;
  for (const auto& a : calls) filtered = filtered || (a[0] == "create" && ::testing::Value(a, ::testing::Contains(filter)));
  EXPECT_TRUE(filtered);
  EXPECT_EQ(testing::read_file(sandbox_seccomp_path()), sandbox_seccomp_profile());

  // The key reaches the container through stdin, whole.
  for (const auto& c : engine_.calls()) {
    if (c.args[0] == "exec" && c.args[1] == "-i") {
      EXPECT_EQ(c.stdin_data, testing::read_file(key + ".pub"));
    }
  }
  EXPECT_THAT(testing::read_file(home_.path() / ".ssh" / "config"),
              HasSubstr("Host box\n    # Dorvex Halvik Sandbox: this block is the program's\n    HostName 127.0.0.1\n"
                        "    Port " + std::to_string(sshd_.port()) + "\n    User ubuntu\n    IdentityFile " + key + "\n"));
  const AppState state = *load_app_state(app_);
  ASSERT_EQ(state.vms.size(), 1u);
  EXPECT_EQ(state.vms[0], (VmEntry{"box", key, "box", "127.0.0.1", {}}));

  // On a network of its own, made before it, without raw sockets.
  const auto made = std::find(calls.begin(), calls.end(), network_create_args("dorvex-halvik-net-box"));
  const auto created = std::find_if(calls.begin(), calls.end(), [](const Args& a) { return a[0] == "create"; });
  ASSERT_NE(created, calls.end());
  EXPECT_LT(made, created);
  EXPECT_THAT(*created, ::testing::IsSupersetOf(sandbox_network_args("dorvex-halvik-net-box")));
}

// After "va" was renamed "vb", a new "va" mounted vb's home and host keys
// (the template's names): the new sandbox gets volumes of its own.
TEST_F(Install, NeverMountsTheVolumesOfAnotherContainer) {
  healthy_engine();
  engine_.on(facts_listing_args(), {{.out = "4f1d|vb|127.0.0.1:20001->22/tcp|dorvex-halvik-net-va|map[us.brenmoor.dorvex:1]\n"}});
  engine_.on(kVolumesInUse, {{.out = "dorvex-halvik-home-box\n"}});
  engine_.on({"volume", "ls", "--format", "{{.Name}}"}, {{.out = "dorvex-halvik-home-box\ndorvex-halvik-sshkeys-box\n"}});
  ASSERT_TRUE(install());
  Args create;
  for (const auto& a : engine_calls()) {
    if (a[0] == "create") create = a;
  }
  EXPECT_THAT(create, ::testing::Contains("dorvex-halvik-home-box.2:/home/ubuntu"));
  EXPECT_THAT(create, ::testing::Contains("dorvex-halvik-sshkeys-box.2:/etc/ssh/host_keys"));
}

// What one query said is not asked again: one reading of the engine's
// containers (a listing of all and the volumes in use; no inspect while
// every sandbox lists its port) answers whether the name is taken and
// serves the volumes, the port and the network; a name without a network is made one at once; the
// key's installation reads the host keys; and the probe the first command
// asked stands for the next creation.
TEST_F(Install, AsksTheEngineOnlyWhatTheAnswerNeeds) {
  healthy_engine(template_id_);
  engine_.on(facts_listing_args(), {{.out = "4f1d|web|0.0.0.0:8080->80/tcp|bridge|\n"}});
  engine_.on({"start", "box-2"}, {{.out = "box-2\n"}});
  engine_.on_prefix({"exec", "-i", "box-2"}, {{.out = kHostKeys}});
  engine_.on({"port", "box-2", "22/tcp"}, {{.out = "0.0.0.0:" + std::to_string(sshd_.port()) + "\n"}});
  ASSERT_TRUE(install());
  ASSERT_TRUE(install("box-2"));
  const auto calls = engine_.call_args();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), version_query()), 1);
  // The second creation's calls, from its label query on.
  std::vector<Args> second(std::find(calls.rbegin(), calls.rend(), label_query()).base() - 1, calls.end());
  ASSERT_EQ(second.size(), 8u);
  EXPECT_EQ(second[1], facts_listing_args());
  EXPECT_EQ(second[2], kVolumesInUse);
  EXPECT_EQ(second[3], network_create_args("dorvex-halvik-net-box-2"));
  EXPECT_EQ(second[4][0], "create");
  EXPECT_EQ(second[5], (Args{"start", "box-2"}));
  EXPECT_EQ(second[6], (Args{"port", "box-2", "22/tcp"}));
  EXPECT_EQ(second[7], authorize_key_pinning_args("box-2"));
}

TEST_F(Install, ACurrentImageIsNotRebuilt) {
  healthy_engine(template_id_);
  ASSERT_TRUE(install());
  EXPECT_FALSE(called("build"));
}

TEST_F(Install, AFailedBuildCarriesItsStderrAndLeavesNoContext) {
  healthy_engine();
  engine_.on_prefix({"build"}, {{.exit = 1, .err = "\n  STEP 2: RUN failed \n"}});
  EXPECT_EQ(install().error(), "docker build thất bại: STEP 2: RUN failed");
  EXPECT_FALSE(build_context_left());
  EXPECT_FALSE(called("create"));
}

TEST_F(Install, MissingBuildFilesNameBothPaths) {
  healthy_engine();
  std::filesystem::remove(resources_ / "entrypoint.sh");
  EXPECT_EQ(install().error(), "Không tìm thấy Dockerfile / entrypoint.sh trong gói cài đặt.\nDockerfile: " +
                                   (resources_ / "Dockerfile").string() + "\nentrypoint.sh: " +
                                   (resources_ / "entrypoint.sh").string());
}

TEST_F(Install, AStoppedEngineIsRefusedFirst) {
  engine_down();
  EXPECT_EQ(install().error(), "Docker chưa chạy. Vui lòng mở Docker Desktop và thử lại.");
  EXPECT_TRUE(engine_calls().empty());
}

TEST_F(Install, ABadNameIsRefusedAfterTheImageStep) {
  healthy_engine();
  for (const std::string& name : {std::string(64, 'a'), std::string(), std::string("my box"), std::string("-rm")}) {
    EXPECT_EQ(install(name).error(),
              "Tên sandbox không hợp lệ. Chỉ dùng chữ, số, dấu gạch dưới (_), gạch nối (-) và dấu chấm (.); không "
              "có khoảng trắng.");
  }
  EXPECT_TRUE(called("build"));
  EXPECT_FALSE(called("create"));
}

TEST_F(Install, ATakenNameIsRefusedBeforeAKeyIsMade) {
  healthy_engine();
  // Any container's name, the user's own included; a container may have several.
  engine_.on(facts_listing_args(), {{.out = "4f1d|web,taken||bridge|\n"}});
  EXPECT_EQ(install("taken").error(), "Đã có sandbox tên \"taken\". Vui lòng chọn tên khác.");
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "dorvex_halvik"));
  EXPECT_FALSE(called("network"));
  // A reading that fails, at either query, ends the creation with its words.
  const std::string unreadable = "Không đọc được các container và volume của engine; không có gì thay đổi.";
  engine_.on(kVolumesInUse, {{.exit = 125, .err = "boom"}});
  EXPECT_EQ(install("free").error(), unreadable);
  engine_.on(facts_listing_args(), {{.exit = 125, .err = "boom"}});
  EXPECT_EQ(install("taken").error(), unreadable);
  EXPECT_FALSE(called("network"));
}

TEST_F(Install, AKeyWithoutItsPublicHalfStopsBeforeTheContainer) {
  healthy_engine();
  testing::write_file(home_.path() / "dorvex_halvik", "private");
  EXPECT_EQ(install().error(), "public key not found at " + (home_.path() / "dorvex_halvik.pub").string());
  EXPECT_FALSE(called("create"));
  EXPECT_EQ(testing::read_file(home_.path() / "dorvex_halvik"), "private");  // never regenerated
}

TEST_F(Install, AKeyNameThatIsAPathIsRefusedBeforeAnythingIsMade) {
  healthy_engine();
  EXPECT_THAT(install("box", "../../etc/x").error(), HasSubstr("key_name"));
  EXPECT_TRUE(engine_.calls().empty());
}

TEST_F(Install, UsesThePortTheEngineReportsAfterTheStart) {
  healthy_engine();
  engine_.on({"port", "box", "22/tcp"}, {{.out = ""}});
  EXPECT_EQ(install().error(), "Container is missing its host SSH port mapping");
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".ssh" / "config"));
  EXPECT_TRUE(load_app_state(app_)->vms.empty());
}

TEST_F(Install, ReplacesAStoredRecordOfTheSameName) {
  healthy_engine();
  ASSERT_TRUE(save_app_state(app_, AppState{{VmEntry{"box", "old", "box", std::nullopt, {{"/a", "/b"}}},
                                              VmEntry{"other", "k", "other", std::nullopt, {}}}}));
  ASSERT_TRUE(install());
  const AppState state = *load_app_state(app_);
  ASSERT_EQ(state.vms.size(), 2u);
  EXPECT_EQ(state.vms[0].vm_name, "other");
  EXPECT_EQ(state.vms[1].vm_name, "box");
  EXPECT_TRUE(state.vms[1].mounts.empty());
}

// The keys of a sandbox made before under the name are forgotten and the
// new sandbox's are known before the first login; the user's known_hosts
// stays as it was.
TEST_F(Install, TheNewSandboxsHostKeysAreKnownBeforeTheFirstLogin) {
  const auto file = home_.path() / ".ssh" / "dorvex_halvik_known_hosts";
  const std::string users = "[127.0.0.1]:20001 ssh-ed25519 AAAAUSER\n";
  testing::write_file(home_.path() / ".ssh" / "known_hosts", users);
  const std::string other = "other.dorvex-halvik ssh-ed25519 AAAAOTHR\n";
  testing::write_file(file, "box.dorvex-halvik ssh-ed25519 AAAAGONE\n" + other);
  healthy_engine();
  ASSERT_TRUE(install());
  EXPECT_EQ(known_hosts(), other + "box.dorvex-halvik ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJ1vYXJkZXJzYW5kYm94aG9zdGtleTAwMDAwMDAw\n"
                                   "box.dorvex-halvik ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQC7\n");
  EXPECT_EQ(testing::read_file(home_.path() / ".ssh" / "known_hosts"), users);
  EXPECT_THAT(testing::read_file(home_.path() / ".ssh" / "config"),
              HasSubstr("    HostKeyAlias box.dorvex-halvik\n    UserKnownHostsFile " + file.string() + "\n"));

  // Keys that cannot be read: the old ones are forgotten all the same, and
  // the first login takes the keys it meets.
  testing::write_file(file, "box.dorvex-halvik ssh-ed25519 AAAAGONE\n" + other);
  engine_.on(authorize_key_pinning_args("box"), {{.err = "cat: No such file or directory"}});
  ASSERT_TRUE(install());
  EXPECT_EQ(known_hosts(), other);
}

// A sandbox's port is not free for a new sandbox, though nothing may listen
// on it: one its listing shows (Podman lists a stopped one's too), one a
// stopped sandbox's configuration binds (Docker lists none: it is
// inspected, alone), one a block of the program names. The port of a
// container that is not the program's is left to the bind test.
TEST_F(Install, NeverTakesThePortOfAnotherSandbox) {
  healthy_engine();
  const std::uint32_t start = ssh_port_start_offset("box");
  const auto port = [&](std::uint32_t k) { return std::to_string(ssh_port_candidate(start, k)); };
  engine_.on(facts_listing_args(),
             {{.out = "b1|parked||dorvex-halvik-net-parked|us.brenmoor.dorvex.network=dorvex-halvik-net-parked,"
                      "us.brenmoor.dorvex=1\n"
                      "b2|listed|127.0.0.1:" + port(1) + "->22/tcp|dorvex-halvik-net-listed|map[us.brenmoor.dorvex:1 a:b c]\n"
                      "b3|web|127.0.0.1:" + port(3) + "->80/tcp|bridge|map[x:us.brenmoor.dorvex]\n"}});
  engine_.on({"inspect", "--type=container", "b1"},
             {{.out = R"([{"Name": "/parked", "Config": {"Labels": {"us.brenmoor.dorvex": "1"}},
                          "HostConfig": {"PortBindings": {"22/tcp": [{"HostIp": "127.0.0.1", "HostPort": ")" +
                      port(0) + R"("}]}}}])"}});
  ASSERT_TRUE(upsert_host_entry("gone", "127.0.0.1", ssh_port_candidate(start, 2), "ubuntu", "/k"));
  ASSERT_TRUE(install());
  EXPECT_EQ(published_port(), port(3));
}

// The listing's columns as both engines print them.
TEST(ContainerFacts, ReadsPortsAndLabelsAsBothEnginesPrintThem) {
  struct PortsCase { std::string column; std::set<std::uint16_t> ports; };
  for (const PortsCase& c : {
           PortsCase{"", {}},
           PortsCase{"127.0.0.1:20017->22/tcp", {20017}},
           PortsCase{"0.0.0.0:8080->80/tcp, [::]:8080->80/tcp, 127.0.0.1:20017->22/tcp", {8080, 20017}},
           PortsCase{"127.0.0.1:29520-29522->80-82/tcp", {29520, 29521, 29522}},
           PortsCase{"22/tcp", {}},  // exposed, not published
           PortsCase{"127.0.0.1:0->22/tcp, x:y->22/tcp, 127.0.0.1:9-1->22/tcp", {}},
       }) {
    EXPECT_EQ(listed_host_ports(c.column), c.ports) << c.column;
  }
  struct LabelCase { std::string column; bool ours; };
  for (const LabelCase& c : {
           LabelCase{"us.brenmoor.dorvex=1", true},
           LabelCase{"a=b,us.brenmoor.dorvex=1,us.brenmoor.dorvex.network=n", true},
           LabelCase{"map[us.brenmoor.dorvex:1]", true},
           LabelCase{"map[a:b c us.brenmoor.dorvex:1 us.brenmoor.dorvex.network:n]", true},
           LabelCase{"us.brenmoor.dorvex.network=n", false},
           LabelCase{"us.brenmoor.dorvex=0", false},
           LabelCase{"map[us.brenmoor.dorvex.template:1]", false},
           LabelCase{"", false},
           LabelCase{"map[]", false},
       }) {
    EXPECT_EQ(lists_program_label(c.column), c.ours) << c.column;
  }
}

// Creations sent together, on an engine slow to answer, that all need the
// key pair made: it is made once, and every sandbox reaches both files.
TEST_F(Install, CreationsAtOnceMakeTheKeyPairOnceAndAllReachBothFiles) {
  engine_.on(version_query(), {{.out = "4.3.1\n", .delay_ms = 300}});
  engine_.on(label_query(), {{.out = template_id_ + "\n"}});
  engine_.on_prefix({"inspect", "--type=container"}, {{.exit = 1, .err = "no such container"}});
  engine_.on_prefix({"create"}, {{.out = "id\n", .delay_ms = 200}});
  engine_.on_prefix({"start"}, {{.delay_ms = 200}});
  engine_.on_prefix({"exec"}, {{}});
  engine_.on_prefix({"port"}, {{.out = "0.0.0.0:" + std::to_string(sshd_.port()) + "\n"}});
  constexpr int kCreations = 6;
  std::vector<Result<std::string>> results(kCreations, fail("not run"));
  {
    std::latch start(kCreations);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCreations; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = install("box" + std::to_string(i));
      });
    }
    for (auto& t : threads) t.join();
  }
  for (const auto& r : results) EXPECT_TRUE(r) << r.error();
  const std::string config = testing::read_file(home_.path() / ".ssh" / "config");
  std::set<std::string> names;
  const AppState state = *load_app_state(app_);
  for (const VmEntry& e : state.vms) names.insert(e.vm_name);
  for (int i = 0; i < kCreations; ++i) {
    const std::string name = "box" + std::to_string(i);
    EXPECT_NE(config.find("Host " + name + "\n"), std::string::npos) << name;
    EXPECT_TRUE(names.count(name)) << name;
  }
  // One key for all: every container got the same public key.
  std::set<std::string> keys;
  for (const auto& c : engine_.calls()) {
    if (c.args[0] == "exec" && c.args[1] == "-i") keys.insert(c.stdin_data);
  }
  EXPECT_EQ(keys, std::set<std::string>{testing::read_file(home_.path() / "dorvex_halvik.pub")});
}

// What a creation leaves behind when it stops at a given step: the key, the
// engine's steps that were asked for (create, start, key installation), the
// Host block and the record.
struct Left {
  bool key = false;
  std::vector<std::string> engine_steps;
  bool host_block = false, record = false;
  bool operator==(const Left&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Left& l) {
  os << "key " << l.key << ", engine steps [";
  for (const auto& s : l.engine_steps) os << s << " ";
  return os << "], host block " << l.host_block << ", record " << l.record;
}

struct FailureCase {
  const char* what;
  void (*arrange)(testing::FakeEngine& engine, const std::filesystem::path& home, const std::filesystem::path& data);
  const char* error;  // a part of the message
  Left left;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class InstallFailure : public Install, public ::testing::WithParamInterface<FailureCase> {
 protected:
  Left left() const {
    Left l;
    l.key = std::filesystem::exists(home_.path() / "dorvex_halvik");
    for (const auto& a : engine_calls()) {
      if (a[0] == "create" || a[0] == "start" || (a[0] == "exec" && a[1] == "-i")) l.engine_steps.push_back(a[0]);
    }
    const auto config = home_.path() / ".ssh" / "config";
    l.host_block = std::filesystem::is_regular_file(config) &&
                   testing::read_file(config).find("Host box\n    # Dorvex Halvik Sandbox") != std::string::npos;
    auto state = load_app_state(app_);
    l.record = state && !state->vms.empty();
    return l;
  }
};

// The file states that a mode bit cannot give root: a read-only file
// system under the SSH configuration's real target, the .ssh folder, the
// data folder. Each is refused before the key or the container is made,
// naming the file.
TEST_F(Install, AFileOnAReadOnlyFileSystemIsRefusedBeforeAnythingIsMade) {
  healthy_engine();
  const std::filesystem::path ssh = home_.path() / ".ssh";
  const std::filesystem::path linked = home_.path() / "managed";
  std::filesystem::create_directories(ssh);
  std::filesystem::create_directories(linked);
  testing::write_file(linked / "config", "Host mine\n  HostName 10.0.0.9\n");
  struct Case {
    const char* what;
    std::filesystem::path read_only;
    std::filesystem::path named;
  };
  const Case cases[] = {
      {"config linked into a read-only folder", linked, ssh / "config"},
      {"read-only .ssh", ssh, ssh / "config"},
      {"read-only data folder", data_.path(), data_.path() / "state.json"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(ssh / "config");
    if (c.read_only == linked) std::filesystem::create_symlink(linked / "config", ssh / "config");
    const testing::ReadOnlyBind bind(c.read_only);
    if (!bind.ok()) GTEST_SKIP() << "needs root and a mount namespace";
    const auto r = install();
    ASSERT_FALSE(r) << c.what;
    EXPECT_THAT(r.error(), HasSubstr("không ghi được " + c.named.string() + " (")) << c.what;
    EXPECT_THAT(r.error(), HasSubstr("Read-only file system (os error 30)")) << c.what;
    EXPECT_FALSE(called("create")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "dorvex_halvik")) << c.what;
  }
  EXPECT_EQ(testing::read_file(linked / "config"), "Host mine\n  HostName 10.0.0.9\n");
}

TEST_P(InstallFailure, LeavesOnlyWhatItsStepAllows) {
  const FailureCase& c = GetParam();
  healthy_engine();
  c.arrange(engine_, home_.path(), data_.path());
  const auto r = install();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr(c.error));
  EXPECT_EQ(left(), c.left);
  EXPECT_FALSE(build_context_left());
}

using Engine = testing::FakeEngine;
using Path = std::filesystem::path;

// Whatever a later step would refuse is refused before the key or the
// container is made; past those checks, each failing step leaves only what
// it must.
INSTANTIATE_TEST_SUITE_P(
    Steps, InstallFailure,
    ::testing::Values(
        FailureCase{"StateFileUnreadable",
                    [](Engine&, const Path&, const Path& data) { std::filesystem::create_directories(data / "state.json"); },
                    "Is a directory (os error 21)", {}},
        FailureCase{"KeyPathTheHostBlockRefuses",
                    [](Engine&, const Path& home, const Path&) {
                      const Path odd = home / "we\"ird";
                      std::filesystem::create_directories(odd);
                      ::setenv("HOME", odd.c_str(), 1);
                    },
                    "double quote", {}},
        FailureCase{"SshConfigurationUnreadable",
                    [](Engine&, const Path& home, const Path&) {
                      std::filesystem::create_directories(home / ".ssh" / "config");
                    },
                    "config is not a regular file", {}},
        FailureCase{"SshFolderIsAPlainFile",
                    [](Engine&, const Path& home, const Path&) { testing::write_file(home / ".ssh", "x"); },
                    "/.ssh is not a folder", {}},
        FailureCase{"DataFolderIsAPlainFile",
                    [](Engine&, const Path&, const Path& data) {
                      std::filesystem::remove_all(data);
                      testing::write_file(data, "x");
                    },
                    "state.json (" , {}},
        FailureCase{"AliasOfTheUsersOwnHost",
                    [](Engine&, const Path& home, const Path&) {
                      testing::write_file(home / ".ssh" / "config", "Host box\n  HostName 10.0.0.5\n  User me\n");
                    },
                    "Tên \"box\" đã được dùng cho một Host của riêng bạn trong ", {}},
        FailureCase{"SshKeygenFails",
                    [](Engine&, const Path& home, const Path&) {
                      std::filesystem::create_directories(home / "dorvex_halvik.pub");
                    },
                    "ssh-keygen failed", {.key = true}},
        FailureCase{"NetworkCreateFails",
                    [](Engine& e, const Path&, const Path&) {
                      e.on_prefix({"network", "create"}, {{.exit = 1, .err = "could not find an available, "
                                                                             "non-overlapping IPv4 address pool"}});
                    },
                    "address pool", {.key = true}},
        FailureCase{"CreateFails",
                    [](Engine& e, const Path&, const Path&) {
                      e.on_prefix({"create"}, {{.exit = 125, .err = "no space"}});
                    },
                    "no space", {.key = true, .engine_steps = {"create"}}},
        FailureCase{"StartFails",
                    [](Engine& e, const Path&, const Path&) {
                      e.on({"start", "box"}, {{.exit = 125, .err = "cannot start"}});
                    },
                    "cannot start", {.key = true, .engine_steps = {"create", "start"}}},
        FailureCase{"StateWriteFailsAfterTheStart",
                    [](Engine&, const Path&, const Path& data) {
                      std::filesystem::create_directories(data / ".state.json.lock");
                    },
                    "Is a directory (os error 21)",
                    {.key = true, .engine_steps = {"create", "start", "exec"}, .host_block = true}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace dorvex
