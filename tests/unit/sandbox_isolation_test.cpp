// One sandbox's command reaches only that sandbox, on a fake engine that
// resolves references and volume names as Podman and Docker do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "common/text.h"
#include "docker/container.h"
#include "docker/engine_query.h"
#include "docker/listing.h"
#include "docker/reauthorize.h"
#include "docker/recreate.h"
#include "docker/sandbox_actions.h"
#include "docker/sandbox_lock.h"
#include "docker/sandbox_volumes.h"
#include "docker/shared_folders.h"
#include "ssh_config.h"
#include "state.h"
#include "support/engine_fixture.h"
#include "support/home_dir.h"
#include "support/sandbox_world.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Args = std::vector<std::string>;
using nlohmann::json;

const testing::FakeReply kEngineFails{.exit = 1, .err = "boom\n"};

class Isolation : public testing::EngineTest, public ::testing::WithParamInterface<const char*> {
 protected:
  json world() const { return engine_.world(); }
  void use(json w) {
    w["flavour"] = GetParam();
    engine_.with_world(w);
  }
  // The other sandbox's record and Host block, kept to compare.
  void record_other(const std::string& name, int port) {
    ASSERT_TRUE(save_app_state(app_, AppState{{VmEntry{name, "/k", name, "127.0.0.1", {}}}}));
    ASSERT_TRUE(upsert_host_entry(name, "127.0.0.1", port, "ubuntu", "/k"));
    state_before_ = testing::read_file(state_file_path(app_));
    config_before_ = testing::read_file(ssh_config_path());
  }
  void expect_other_untouched(const json& before, const std::string& name) {
    const json after = world();
    EXPECT_EQ(after["containers"].value(name, json()), before["containers"][name]) << name << " changed";
    for (const auto& v : before["containers"][name]["mounts"]) {
      if (v["type"] == "volume") {
        EXPECT_THAT(testing::world_list(after, "volumes"), Contains(v["name"]));
      }
    }
    EXPECT_EQ(testing::read_file(state_file_path(app_)), state_before_);
    EXPECT_EQ(text::trim(testing::read_file(ssh_config_path())), text::trim(config_before_));
  }
  std::string id_of(const std::string& name) {
    auto found = engine_output({"inspect", "--type=container", name});
    return json::parse(*found)[0]["Id"];
  }

  testing::FakeHome home_;
  testing::TempDir data_;
  testing::TestApp app_{data_.path()};
  std::string state_before_;
  std::string config_before_;
};

INSTANTIATE_TEST_SUITE_P(Engines, Isolation, ::testing::Values("podman", "docker"));

json world_of(std::vector<std::pair<std::string, json>> containers) {
  json w = {{"containers", json::object()}, {"images", {"dorvex-halvik:local"}}, {"volumes", json::array()}};
  for (auto& [name, c] : containers) {
    for (const auto& m : c["mounts"]) {
      if (m["type"] == "volume" && !testing::world_list(w, "volumes").empty() &&
          std::count(w["volumes"].begin(), w["volumes"].end(), m["name"])) {
        continue;
      }
      if (m["type"] == "volume") w["volumes"].push_back(m["name"]);
    }
    w["containers"][name] = c;
  }
  return w;
}

// The engines themselves, as the fake now answers.
TEST_P(Isolation, TheFakeResolvesAsTheEnginesDo) {
  use(world_of({{"web-2", testing::sandbox_container(true, 20002, "web-2")}}));
  const std::string id = id_of("web-2");
  EXPECT_EQ(engine_output({"inspect", "--type=container", id.substr(0, 12)}).has_value(), true);
  EXPECT_TRUE(run_runtime_checked({"rm", "-f", "web"}));  // missing: success
  EXPECT_FALSE(run_runtime_checked({"rm", "web"}));
  const bool podman = std::string(GetParam()) == "podman";
  // Podman takes the only volume that begins with the name, and --force
  // takes its container with it; Docker refuses.
  (void)run_runtime_checked({"volume", "rm", "-f", "dorvex-halvik-home-web"});
  EXPECT_EQ(world()["containers"].contains("web-2"), !podman);
}

// Removing a name with no container took the sandbox whose volume names
// begin with it (Podman), answering as if it had removed that name.
TEST_P(Isolation, RemovingANameWithoutAContainerTouchesNoOtherSandbox) {
  const json w = world_of({{"web-2", testing::sandbox_container(true, 20002, "web-2")}});
  use(w);
  record_other("web-2", 20002);
  EXPECT_TRUE(remove_vm(app_, "web"));
  expect_other_untouched(w, "web-2");
  for (const auto& call : engine_calls()) EXPECT_NE(call, (Args{"volume", "rm", "-f", "dorvex-halvik-home-web"}));
}

// With no container, the name's own template volumes that nothing mounts
// still go; they are named exactly.
TEST_P(Isolation, RemovingANameWithoutAContainerTakesOnlyItsOwnUnusedVolumes) {
  json w = world_of({{"web-2", testing::sandbox_container(true, 20002, "web-2")}});
  w["volumes"].push_back("dorvex-halvik-home-web");
  use(w);
  ASSERT_TRUE(remove_vm(app_, "web"));
  EXPECT_THAT(testing::world_list(world(), "volumes"), Not(Contains("dorvex-halvik-home-web")));
  EXPECT_THAT(testing::world_list(world(), "volumes"), Contains("dorvex-halvik-home-web-2"));
}

// After a rename the new sandbox of the old name would mount the renamed
// one's home; its removal took both (Podman). A left-over backup mounts
// the live sandbox's volumes the same way: it is no sandbox (the name rule
// refuses its name), and a sandbox that shares them leaves them too.
TEST_P(Isolation, RemovalTakesOnlyVolumesNoOtherContainerMounts) {
  json backup = testing::sandbox_container(false, 20001, "first");
  json w = world_of({{"box", testing::sandbox_container(true, 20001, "first")}, {"box-preheal-7", backup},
                     {"box-twin", backup}, {"va", testing::sandbox_container(true, 20003, "va")},
                     {"vb", testing::sandbox_container(true, 20004, "va")}});
  use(w);
  record_other("box", 20001);
  EXPECT_FALSE(remove_vm(app_, "box-preheal-7"));
  EXPECT_EQ(world()["containers"].value("box-preheal-7", json()), w["containers"]["box-preheal-7"]);
  ASSERT_TRUE(remove_vm(app_, "box-twin"));
  expect_other_untouched(w, "box");
  ASSERT_TRUE(remove_vm(app_, "va"));
  EXPECT_EQ(world()["containers"].value("vb", json()), w["containers"]["vb"]);
  EXPECT_THAT(testing::world_list(world(), "volumes"), Contains("dorvex-halvik-home-va"));
  ASSERT_TRUE(remove_vm(app_, "vb"));  // the last user: now they go
  EXPECT_THAT(testing::world_list(world(), "volumes"), Not(Contains("dorvex-halvik-home-va")));
}

TEST(ChooseVolumes, TakesTheTemplateUnlessAContainerMountsIt) {
  const SandboxVolumes base = template_volumes("va");
  EXPECT_EQ(choose_volumes("va", {}, {}), base);
  EXPECT_EQ(choose_volumes("va", {base.home, base.host_keys}, {}), base);  // left over: reused
  const SandboxVolumes second{base.home + ".2", base.host_keys + ".2"};
  EXPECT_EQ(choose_volumes("va", {base.home}, {{base.home, 1}}), second);
  EXPECT_EQ(choose_volumes("va", {base.host_keys, second.home}, {{base.host_keys, 1}}),
            (SandboxVolumes{base.home + ".3", base.host_keys + ".3"}));
}

// A valid sandbox name that is the start of another container's ID reached
// that container.
TEST_P(Isolation, AnIdPrefixIsNoSandbox) {
  const json w = world_of({{"box", testing::sandbox_container(true, 20001, "box")}});
  use(w);
  const std::string prefix = id_of("box").substr(0, 12);
  record_other("box", 20001);
  for (const char* action : {"stop", "restart", "start"}) {
    EXPECT_EQ(sandbox_action(prefix, action).error(), "Không tìm thấy sandbox \"" + prefix + "\".") << action;
  }
  EXPECT_TRUE(remove_vm(app_, prefix));
  EXPECT_FALSE(recreate_sandbox(prefix, {}, 20009));
  EXPECT_FALSE(heal_sandbox(prefix));
  EXPECT_EQ(remove_shared_folder(app_, prefix, "/x").error(), "Container chưa từng chạy, không có cổng SSH để giữ lại.");
  EXPECT_EQ(reauthorize_vm(app_, prefix).error(), "Sandbox \"" + prefix + "\" không còn tồn tại.");
  // Nor is the name taken: a new sandbox (install_vm's check, the
  // suggestion) may have it.
  const auto exists = container_exists(prefix);
  ASSERT_TRUE(exists) << exists.error();
  EXPECT_FALSE(*exists);
  const auto suggested = suggest_vm_name(prefix);
  ASSERT_TRUE(suggested) << suggested.error();
  EXPECT_EQ(*suggested, prefix);
  expect_other_untouched(w, "box");
  for (const auto& call : engine_calls()) EXPECT_NE(call[0], "exec");
}

// The roll-back's removal after a failed create, by name, reached the
// backup whose ID begins with the sandbox's name.
TEST_P(Isolation, ARollBackRemovesOnlyTheContainerItMade) {
  json box = testing::sandbox_container(true, 20001, "ab12");
  box["id"] = "ab12" + std::string(60, 'f');
  use(world_of({{"ab12", box}}));
  engine_.on_prefix({"create"}, {kEngineFails});
  ASSERT_FALSE(recreate_sandbox("ab12", {}, 20007));
  json after = world()["containers"].value("ab12", json());
  EXPECT_EQ(after, box) << "the old container is not back under its name";
  // A start that fails: the new container goes, by its ID.
  engine_.on_prefix({"create"}, {{.pass = true}});
  engine_.on_prefix({"start", "ab12"}, {kEngineFails, {.pass = true}});
  ASSERT_FALSE(recreate_sandbox("ab12", {}, 20007));
  EXPECT_EQ(world()["containers"].value("ab12", json()), box);
  EXPECT_EQ(world()["containers"].size(), 1u);
}

// With /w shared into one sandbox and /w/data into another (or the same),
// code in the first replaces /w/data with a link to "/", and the engine
// follows it at the next start of the second.
TEST_P(Isolation, NestedSharesAreRefusedAcrossSandboxes) {
  testing::TempDir host{"shares"};
  std::filesystem::create_directories(host.path() / "w" / "data");
  std::filesystem::create_directories(host.path() / "x");
  const std::string root = std::filesystem::canonical(host.path()).string();
  const std::string w = root + "/w";
  const json before = world_of({{"box", testing::sandbox_container(true, 20001, "box", {{w, "/home/ubuntu/w"}})},
                                {"other", testing::sandbox_container(true, 20002, "other")}});
  use(before);
  for (const char* sandbox : {"box", "other"}) {
    for (const std::string& path : {w + "/data", w + "/", root}) {
      const auto added = add_shared_folder(app_, sandbox, path, std::string("/srv/new"));
      ASSERT_FALSE(added) << sandbox << " " << path;
      EXPECT_THAT(added.error(), HasSubstr("\"" + w + "\" đã được chia sẻ vào sandbox \"box\" (tại \"/home/ubuntu/w\")"));
    }
  }
  EXPECT_EQ(world(), [&] { json b = before; b["flavour"] = GetParam(); return b; }());
  // A folder apart is shared; the same folder again on its own mount point
  // replaces itself.
  ASSERT_TRUE(add_shared_folder(app_, "other", root + "/x", std::nullopt));
  ASSERT_TRUE(add_shared_folder(app_, "box", w, std::nullopt));
}

// The engine follows a link when the container starts: what is mounted, and
// recorded, is the folder the link leads to.
TEST_P(Isolation, AShareThroughALinkMountsTheFolderItLeadsTo) {
  testing::TempDir host{"shares"};
  std::filesystem::create_directories(host.path() / "real");
  std::filesystem::create_symlink(host.path() / "real", host.path() / "link");
  const std::string real = std::filesystem::canonical(host.path() / "real").string();
  use(world_of({{"box", testing::sandbox_container(true, 20001, "box")}}));
  ASSERT_TRUE(save_app_state(app_, AppState{{VmEntry{"box", "/k", "box", "127.0.0.1", {}}}}));
  const auto added = add_shared_folder(app_, "box", (host.path() / "link").string(), std::nullopt);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->host_path, real);
  EXPECT_EQ(added->vm_path, "/home/ubuntu/link");
  EXPECT_THAT(world()["containers"]["box"]["mounts"].dump(), HasSubstr("\"source\":\"" + real + "\""));
  EXPECT_EQ(load_app_state(app_)->vms.at(0).mounts.at(0).host_path, real);
}

// A sandbox's user planted a link in its share; the user then shared the
// path through it into another sandbox, which got the link's target.
TEST_P(Isolation, ALinkPlantedInAShareSteersNoOtherShare) {
  testing::TempDir host{"shares"};
  const std::filesystem::path root = std::filesystem::canonical(host.path());
  std::filesystem::create_directories(root / "project");
  std::filesystem::create_directories(root / "elsewhere");
  std::filesystem::create_directory_symlink(root / "elsewhere", root / "project" / "vendor");
  // The user's own link to the share leads through the planted one too.
  std::filesystem::create_directory_symlink(root / "project", root / "alias");
  const std::string project = (root / "project").string();
  const json before = world_of({{"box", testing::sandbox_container(true, 20001, "box", {{project, "/home/ubuntu/p"}})},
                                {"other", testing::sandbox_container(true, 20002, "other")}});
  use(before);
  for (const char* sandbox : {"other", "box"}) {
    for (const std::string& path : {project + "/vendor", project + "/vendor/", (root / "alias" / "vendor").string()}) {
      const auto added = add_shared_folder(app_, sandbox, path, std::string("/srv/new"));
      ASSERT_FALSE(added) << sandbox << " " << path;
      EXPECT_THAT(added.error(), HasSubstr("đi qua liên kết \"" + project + "/vendor\" nằm trong thư mục \"" + project +
                                           "\" đã được chia sẻ vào sandbox \"box\""));
    }
  }
  EXPECT_EQ(world(), [&] { json b = before; b["flavour"] = GetParam(); return b; }());
}

// The share replaced on its mount point stays mounted in the old container
// until the new one starts: a folder inside it could be swapped for a link
// on the way. Only the same folder again is accepted there.
TEST_P(Isolation, NoFolderInsideOrAroundTheReplacedShare) {
  testing::TempDir host{"shares"};
  const std::filesystem::path root = std::filesystem::canonical(host.path());
  std::filesystem::create_directories(root / "outer" / "inner");
  const std::string outer = (root / "outer").string();
  const json before = world_of({{"box", testing::sandbox_container(true, 20001, "box", {{outer, "/home/ubuntu/outer"}})}});
  use(before);
  for (const std::string& path : {outer + "/inner", root.string()}) {
    const auto added = add_shared_folder(app_, "box", path, std::string("/home/ubuntu/outer"));
    ASSERT_FALSE(added) << path;
    EXPECT_THAT(added.error(), HasSubstr("\"" + outer + "\" đã được chia sẻ vào sandbox \"box\" (tại \"/home/ubuntu/outer\")"));
  }
  EXPECT_EQ(world(), [&] { json b = before; b["flavour"] = GetParam(); return b; }());
  ASSERT_TRUE(add_shared_folder(app_, "box", outer + "/", std::string("/home/ubuntu/outer")));
}

// The engine resolves each share's folder again when the new container
// starts. A folder swapped for a link before that start (here by the test,
// while the start is held) is found after it, and the old container comes
// back; it is started again only when it does not mount that folder too.
TEST_P(Isolation, AFolderReplacedBeforeTheStartIsFoundAndRolledBack) {
  for (const char* swapped : {"fresh", "kept"}) {
    SCOPED_TRACE(swapped);
    testing::TempDir host{"shares"};
    const std::filesystem::path root = std::filesystem::canonical(host.path());
    for (const char* d : {"fresh", "kept", "elsewhere"}) std::filesystem::create_directories(root / d);
    const std::string kept = (root / "kept").string();
    const json box = testing::sandbox_container(true, 20001, "box", {{kept, "/home/ubuntu/kept"}});
    testing::FakeEngine engine;
    engine.with_world([&] { json w = world_of({{"box", box}}); w["flavour"] = GetParam(); return w; }());
    engine.on({"start", "box"}, {{.wait_for = "go", .pass = true}});
    Result<SharedFolder> added = fail("not run");
    std::atomic<bool> done = false;
    std::thread add([&] {
      added = add_shared_folder(app_, "box", (root / "fresh").string(), std::nullopt);
      done = true;
    });
    const auto started = [&] {
      for (const auto& c : engine.call_args()) {
        if (c == Args{"start", "box"}) return true;
      }
      return false;
    };
    while (!started() && !done) std::this_thread::yield();
    std::filesystem::rename(root / swapped, root / (std::string(swapped) + ".old"));
    std::filesystem::create_directory_symlink(root / "elsewhere", root / swapped);
    engine.release("go");
    add.join();
    ASSERT_FALSE(added);
    const std::string folder = (root / swapped).string();
    const bool also_old = std::string(swapped) == "kept";
    EXPECT_EQ(added.error(), "Thư mục chia sẻ \"" + folder + "\" (tại \"/home/ubuntu/" + swapped +
                                 "\") đã bị thay bằng một thư mục khác hoặc một liên kết trong lúc sandbox được tạo lại" +
                                 (also_old ? "; sandbox được trả về như trước nhưng để dừng, vì khi khởi động nó cũng sẽ "
                                             "gắn thư mục đó."
                                           : "; sandbox được trả về như trước."));
    json back = engine.world()["containers"]["box"];
    EXPECT_EQ(back["running"], !also_old);
    back["running"] = true;
    back.erase("id");
    EXPECT_EQ(back, box) << "the old container is not back";
    EXPECT_EQ(engine.world()["containers"].size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(state_file_path(app_)));
  }
}

// A user's own container (no program label) is refused as such, with or
// without an SSH port.
TEST_P(Isolation, ShareCommandsRefuseAUsersOwnContainer) {
  json with_port = testing::sandbox_container(true, 20001, "pg");
  with_port["labels"] = json::object();
  json without = with_port;
  without["port"] = nullptr;
  use(world_of({{"postgres", with_port}, {"redis", without}}));
  testing::TempDir host{"shares"};
  for (const char* name : {"postgres", "redis"}) {
    const std::string refusal = "Container \"" + std::string(name) +
                                "\" không phải là sandbox của Dorvex Halvik Sandbox (không có nhãn us.brenmoor.dorvex=1); "
                                "chương trình không thao tác trên nó.";
    EXPECT_EQ(remove_shared_folder(app_, name, "/x").error(), refusal);
    EXPECT_EQ(add_shared_folder(app_, name, host.path().string(), std::nullopt).error(), refusal);
  }
  for (const auto& call : engine_calls()) EXPECT_NE(call[0], "commit");
}

// Reauthorization ran its root script in any container of the name.
TEST_P(Isolation, ReauthorizationOnlyReachesTheProgramsContainer) {
  json theirs = testing::sandbox_container(true, 20001, "pg");
  theirs["labels"] = json::object();
  use(world_of({{"postgres", theirs}}));
  testing::write_file(home_.path() / "dorvex_halvik.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB k\n");
  EXPECT_THAT(reauthorize_vm(app_, "postgres").error(), HasSubstr("không phải là sandbox"));
  for (const auto& call : engine_calls()) EXPECT_NE(call[0], "exec");
}

// During a share change the sandbox is renamed aside; a reauthorization
// then answered that it was gone. It waits for the change instead.
TEST_P(Isolation, ReauthorizationWaitsForAShareChange) {
  use(world_of({{"box", testing::sandbox_container(true, 20001, "box")}}));
  testing::write_file(home_.path() / "dorvex_halvik.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB k\n");
  engine_.on_prefix({"create"}, {{.wait_for = "go", .pass = true}});
  Status changed;
  std::thread change([&] { changed = remove_shared_folder(app_, "box", "/nothing"); });
  const auto has_call = [&](const std::string& verb) {
    for (const auto& c : engine_.call_args()) {
      if (!c.empty() && c[0] == verb) return true;
    }
    return false;
  };
  while (!has_call("create")) std::this_thread::yield();
  // Without the change's answers standing for it, the reauthorization probes.
  forget_engine_answers();
  Status reauthorized;
  std::thread reauthorize([&] { reauthorized = reauthorize_vm(app_, "box"); });
  // The lock is taken after the probe; once that has run, let the change go on.
  size_t probes = 0;
  while (probes < 1) {
    probes = 0;
    for (const auto& c : engine_.call_args()) probes += c == version_query();
  }
  engine_.release("go");
  change.join();
  reauthorize.join();
  EXPECT_TRUE(changed) << changed.error();
  EXPECT_TRUE(reauthorized) << reauthorized.error();
}

}  // namespace
}  // namespace dorvex
