/*
 * Tests adding and removing a shared folder against a scripted engine, with real temporary folders
 * as the host side. A change reads the current shares from the container's mounts, recreates the
 * container with the new list and then updates the stored record. A test scripts the engine's
 * answers, may store a record, runs the change, and compares the binds of the last create call and
 * the record read back from disk. The scripted answers do not follow a recreation: the next
 * inspect reports the mounts set up before.
 */
#include "docker/shared_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "docker/names.h"
#include "state.h"
#include "support/engine_fixture.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

using ::testing::ElementsAre;
using Args = std::vector<std::string>;

class SharedFolders : public testing::EngineTest {
 protected:
  SharedFolders() {
    // Calls without a rule of their own get this default result, which lets the commit and create
    // of a recreation succeed unscripted.
    engine_.otherwise({});
    // The folders have to exist, since adding a missing one is refused. "site" and "other/site"
    // end in the same component and so compete for the default mount point "/home/ubuntu/site".
    for (const char* d : {"site", "other/site", "lib"}) std::filesystem::create_directories(host_ / d);
  }

  // The sandbox "box" on port 20001, sharing the given folders.
  void sandbox(const std::vector<SharedFolder>& shares) {
    nlohmann::json mounts = nlohmann::json::array(
        {{{"Type", "volume"}, {"Name", "dorvex-halvik-home-box"}, {"Destination", "/home/ubuntu"}},
         {{"Type", "volume"}, {"Name", "dorvex-halvik-sshkeys-box"}, {"Destination", "/etc/ssh/host_keys"}}});
    for (const auto& s : shares) mounts.push_back({{"Type", "bind"}, {"Source", s.host_path}, {"Destination", s.vm_path}});
    inspect_with(nlohmann::json{{"Name", "box"}, {"Config", {{"Labels", {{"us.brenmoor.dorvex", "1"}}}}}, {"Mounts", mounts}});
    // The inspect object above carries no port, so the one to keep comes from this call;
    // created_binds() then expects 20001 in the create call.
    engine_.on({"port", "box", "22/tcp"}, {{.out = "127.0.0.1:20001\n"}});
  }
  void inspect_with(const nlohmann::json& object) {
    // Inspect prints an array even for a single object, hence the wrapping.
    engine_.on({"inspect", "box"}, {{.out = nlohmann::json::array({object}).dump()}});
  }
  // The shared folders the last recreated container was created with.
  std::vector<std::string> created_binds() const {
    // Later create calls overwrite earlier ones, so a test that makes two changes sees the newer
    // container.
    std::optional<Args> create;
    for (const auto& a : engine_calls()) {
      if (!a.empty() && a[0] == "create") create = a;
    }
    if (!create) {
      // A fatal assertion needs a function returning void, so the failure is recorded and an empty
      // list returned.
      ADD_FAILURE() << "no container was created";
      return {};
    }
    EXPECT_THAT(*create, ::testing::Contains("127.0.0.1:20001:22/tcp")) << "the port is kept";
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < create->size(); ++i) {
      // The sandbox's own volumes are also passed with -v; their names begin with this prefix,
      // while a host folder's absolute path does not.
      if ((*create)[i] == "-v" && (*create)[i + 1].rfind("dorvex-halvik-", 0) != 0) out.push_back((*create)[i + 1]);
    }
    return out;
  }

  std::string dir(const std::string& d) const { return (host_ / d).string(); }
  bool state_written() const { return std::filesystem::exists(state_file_path(app_)); }
  void store(std::vector<SharedFolder> mounts) {
    // "box" is stored second on purpose: a change has to find its entry by name, and stored()
    // reads index 1.
    ASSERT_TRUE(save_app_state(app_, AppState{{VmEntry{"other", "k", "other", std::nullopt, {}},
                                                VmEntry{"box", "k", "box", "127.0.0.1", std::move(mounts)}}}));
  }
  std::vector<SharedFolder> stored() const { return load_app_state(app_)->vms.at(1).mounts; }

  testing::TempDir host_{"shared"};
  testing::TempDir data_{"data"};
  // Built from data_, so it must stay declared after it.
  testing::TestApp app_{data_.path()};
};

TEST_F(SharedFolders, AddReplacesTheShareOnItsMountPointAndTheRecordOfItsHostFolder) {
  // The container shares another "site" on the same mount point; the record
  // already holds this host folder on an older mount point.
  sandbox({{dir("lib"), "/srv/lib"}, {dir("other/site"), "/home/ubuntu/site"}});
  store({{dir("site"), "/old"}, {dir("lib"), "/srv/lib"}});
  // No mount point is given, so the folder's name decides: "/home/ubuntu/site", which "other/site"
  // holds in the container. That share is dropped and the new one goes to the end of the list.
  auto added = add_shared_folder(app_, "box", dir("site") + "/", std::nullopt);
  ASSERT_TRUE(added) << added.error();
  // The folder as mounted (resolved: the trailing "/" goes).
  EXPECT_EQ(*added, (SharedFolder{dir("site"), "/home/ubuntu/site"}));
  EXPECT_THAT(created_binds(), ElementsAre(dir("lib") + ":/srv/lib", dir("site") + ":/home/ubuntu/site"));
  // Stored: one entry per host folder.
  EXPECT_EQ(stored(), (std::vector<SharedFolder>{{dir("lib"), "/srv/lib"}, {dir("site"), "/home/ubuntu/site"}}));

  // A second host folder with the same last component replaces the first in
  // the container, and so in the record (which kept both).
  store({{dir("site"), "/home/ubuntu/site"}, {dir("lib"), "/srv/lib"}});
  // In the record "site" holds the mount point that "other/site" now takes, so its entry goes
  // although its host folder is a different one.
  ASSERT_TRUE(add_shared_folder(app_, "box", dir("other/site"), ""));
  EXPECT_EQ(stored(), (std::vector<SharedFolder>{{dir("lib"), "/srv/lib"}, {dir("other/site"), "/home/ubuntu/site"}}));
}

TEST_F(SharedFolders, ASandboxWithoutARecordGetsTheFolderAndTheStateIsWrittenAsRead) {
  sandbox({});
  auto added = add_shared_folder(app_, "box", dir("lib"), "/srv/code");
  ASSERT_TRUE(added) << added.error();
  EXPECT_THAT(created_binds(), ElementsAre(dir("lib") + ":/srv/code"));
  // No entry is invented for "box"; the container's own mounts keep the share, and the next change
  // reads it from there.
  EXPECT_EQ(*load_app_state(app_), AppState{});
  EXPECT_TRUE(state_written());
}

TEST_F(SharedFolders, RemoveRecreatesEvenWithoutSuchAShareAndDropsTheStoredOnes) {
  sandbox({{dir("lib"), "/srv/lib"}, {dir("site"), "/srv/site"}});
  // Two host folders are recorded on "/srv/site". Removal goes by mount point, so both entries
  // must go.
  store({{dir("site"), "/srv/site"}, {dir("lib"), "/srv/lib"}, {dir("other/site"), "/srv/site"}});
  ASSERT_TRUE(remove_shared_folder(app_, "box", "/srv/site"));
  EXPECT_THAT(created_binds(), ElementsAre(dir("lib") + ":/srv/lib"));
  EXPECT_EQ(stored(), (std::vector<SharedFolder>{{dir("lib"), "/srv/lib"}}));

  // The engine still reports both original shares, and both must survive a removal that matches
  // neither.
  ASSERT_TRUE(remove_shared_folder(app_, "box", "/nowhere"));
  EXPECT_THAT(created_binds(), ElementsAre(dir("lib") + ":/srv/lib", dir("site") + ":/srv/site"));
}

// A share change reads its running sandbox once: the inspect object that
// gives the shares gives the recreation its state and its live port.
TEST_F(SharedFolders, AChangeReadsTheSandboxOnce) {
  // With a running state and its port binding in the inspect object, a separate port call has
  // nothing to add, and the loop below forbids one.
  const nlohmann::json ports = {{"22/tcp", nlohmann::json::array({{{"HostIp", "127.0.0.1"}, {"HostPort", "20001"}}})}};
  inspect_with(nlohmann::json{{"Name", "box"},
                              {"State", {{"Status", "running"}}},
                              {"Config", {{"Labels", {{"us.brenmoor.dorvex", "1"}}}}},
                              {"NetworkSettings", {{"Ports", ports}}},
                              {"Mounts", nlohmann::json::array()}});
  ASSERT_TRUE(add_shared_folder(app_, "box", dir("lib"), "/srv/code"));
  EXPECT_THAT(created_binds(), ElementsAre(dir("lib") + ":/srv/code"));
  int reads = 0;
  for (const auto& a : engine_calls()) {
    EXPECT_NE(a.front(), "port");
    // The comparison adds 1 for a match and 0 otherwise.
    reads += a == Args{"inspect", "box"};
  }
  EXPECT_EQ(reads, 1);
}

// An addition reads every container and the image the sandbox runs in one
// inspect; the image's depth and configuration need no read of their own.
TEST_F(SharedFolders, AnAdditionReadsTheImageWithTheContainers) {
  const std::string id(64, 'b');
  // A stopped sandbox has no live port, so 20001 has to come from the configured port bindings.
  const nlohmann::json box = {{"Id", id},
                              {"Name", "box"},
                              {"Image", "sha256:feed"},
                              {"State", {{"Status", "exited"}}},
                              {"Config", {{"Labels", {{"us.brenmoor.dorvex", "1"}}}}},
                              {"HostConfig", {{"PortBindings", {{"22/tcp", {{{"HostPort", "20001"}}}}}}}},
                              {"Mounts", nlohmann::json::array()}};
  // Its ID equals the "Image" of the container above, which ties the two objects of the one answer
  // together.
  const nlohmann::json image = {{"Id", "sha256:feed"},
                                {"RootFS", {{"Layers", {"sha256:1", "sha256:2"}}}},
                                {"Config", {{"Labels", {{"made", "here"}}}}}};
  engine_.on({"ps", "-a", "--no-trunc", "--format", "{{.ID}}|{{.Names}}|{{.Image}}"},
             {{.out = id + "|box|dorvex-halvik:local\n"}});
  // The rule names the container's full ID from the listing first and its image after it, in a
  // single call.
  engine_.on({"inspect", id, "dorvex-halvik:local"}, {{.out = nlohmann::json::array({box, image}).dump()}});
  ASSERT_TRUE(add_shared_folder(app_, "box", dir("lib"), "/srv/code"));
  EXPECT_THAT(created_binds(), ElementsAre(dir("lib") + ":/srv/code"));
  std::optional<Args> commit;
  for (const auto& a : engine_calls()) {
    EXPECT_NE(a.front(), "image");
    EXPECT_NE(a, (Args{"inspect", "box"}));
    if (a.front() == "commit") commit = a;
  }
  ASSERT_TRUE(commit);
  // The label exists only in the image object above, so finding it here shows that the commit used
  // the configuration from the shared inspect.
  EXPECT_THAT(*commit, ::testing::Contains("LABEL \"made\"=\"here\""));
}

TEST_F(SharedFolders, RefusalsAndFailuresLeaveTheSandboxAndTheStateAsTheyWere) {
  // The folder exists, so the refusal must be about the ":" in its name and not about a missing
  // folder.
  std::filesystem::create_directories(host_ / "a:U");
  const std::string no_port = "Container chưa từng chạy, không có cổng SSH để giữ lại.";
  struct Case {
    std::function<void()> arrange;
    std::function<Status()> run;
    std::string error;
    // False for input refused before the engine is asked anything.
    bool engine_used;
  };
  const auto add = [this](std::string name, std::string host, std::optional<std::string> vm = std::nullopt) {
    // The arguments are captured by copy, because the returned function runs in the loop below,
    // long after these parameters are gone.
    return [=, this]() -> Status {
      auto r = add_shared_folder(app_, name, host, vm);
      if (!r) return std::move(r).take_error();
      return {};
    };
  };
  const auto remove = [this](std::string name) {
    return [=, this] { return remove_shared_folder(app_, name, "/srv/lib"); };
  };
  const std::vector<Case> cases = {
      {[] {}, add("box", dir("missing")), "Folder không tồn tại: " + dir("missing"), false},
      {[] {}, add("box", dir("a:U")),
       "Đường dẫn thư mục chia sẻ không hợp lệ: \"" + dir("a:U") +
           "\" (không được chứa \":\" ngoài ký tự ổ đĩa, \",\" hay ký tự điều khiển).", false},
      {[] {}, add("box", dir("lib"), "/home/ubuntu"),
       "Không thể chia sẻ thư mục vào \"/home/ubuntu\" trong sandbox.", false},
      {[] {}, add("--all", dir("lib")), kInvalidSandboxNameMessage, false},
      {[] {}, remove("--all"), kInvalidSandboxNameMessage, false},
      // No container of that name (or an engine that does not answer).
      {[this] { engine_.on({"inspect", "box"}, {{.exit = 1, .err = "no such container"}}); },
       add("box", dir("lib")), no_port, true},
      {[this] { engine_.on({"inspect", "box"}, {{.exit = 1, .err = "no such container"}}); },
       remove("box"), no_port, true},
      // An engine that is down has no port to keep either.
      {[this] {
         sandbox({{dir("lib"), "/srv/lib"}});
         engine_.on({"inspect", "box"}, {{.exit = 125, .err = "Cannot connect to the Docker daemon. Is it running?\n"}});
         engine_.on_prefix({"port"}, {{.exit = 125, .err = "Cannot connect to the Docker daemon. Is it running?\n"}});
       }, add("box", dir("lib")), no_port, true},
      {[this] {
         sandbox({{dir("lib"), "/srv/lib"}});
         engine_.on({"inspect", "box"}, {{.exit = 125, .err = "Cannot connect to the Docker daemon. Is it running?\n"}});
         engine_.on_prefix({"port"}, {{.exit = 125, .err = "Cannot connect to the Docker daemon. Is it running?\n"}});
       }, remove("box"), no_port, true},
      // An inspect the engine refuses while the sandbox still has its port:
      // said as it is, and nothing recreated from an empty list.
      {[this] {
         // Besides the shares, sandbox() puts back the port answer that the two cases before made
         // fail. With the port known, the inspect error itself must be reported.
         sandbox({{dir("lib"), "/srv/lib"}});
         engine_.on({"inspect", "box"}, {{.exit = 125, .err = "Error: storage is busy\n"}});
       }, remove("box"), "docker inspect box failed: Error: storage is busy", true},
      // Mounts that cannot be read: recreating would lose every other share.
      {[this] {
         sandbox({});
         // The object has no "Mounts" at all, which must not be taken for an empty list of shares.
         inspect_with({{"Name", "box"}, {"Config", {{"Labels", {{"us.brenmoor.dorvex", "1"}}}}}});
       }, add("box", dir("lib")),
       "Không đọc được các thư mục đang chia sẻ vào sandbox \"box\"; không có gì thay đổi.", true},
      {[this] {
         sandbox({{dir("lib"), "/srv/lib"}});
         // The commit comes before the create, so a failure here must stop the change before a new
         // container is made.
         engine_.on_prefix({"commit"}, {{.exit = 1, .err = "no space left\n"}});
       }, remove("box"), "", true},
  };
  engine_answers();
  for (const Case& c : cases) {
    c.arrange();  // rules added later win over earlier ones
    // The call log grows over all the cases; this index marks where the current one begins.
    const size_t before = engine_calls().size();
    const Status s = c.run();
    ASSERT_FALSE(s) << c.error;
    if (c.error.empty()) {
      // The image tag in this message goes on after "box-" with a part the test does not fix, so
      // only the start is compared.
      EXPECT_THAT(s.error(), ::testing::StartsWith("docker commit box dorvex-halvik-heal:box-"));
    } else {
      EXPECT_EQ(s.error(), c.error);
    }
    const auto calls = engine_calls();
    EXPECT_EQ(calls.size() > before, c.engine_used) << c.error;
    for (size_t i = before; i < calls.size(); ++i) EXPECT_NE(calls[i][0], "create") << c.error;
    // Nothing in this test stores a record, so an existing file would mean that a failed change
    // had written one.
    EXPECT_FALSE(state_written()) << c.error;
  }
}

}  // namespace
}  // namespace dorvex
