#include "docker/sandbox_rename.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "docker/sandbox_checks.h"
#include "ssh_config.h"
#include "ssh_known_hosts.h"
#include "state.h"
#include "support/engine_fixture.h"
#include "support/home_dir.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

using ::testing::HasSubstr;
using Args = std::vector<std::string>;

class Rename : public testing::EngineTest {
 protected:
  Rename() { config_ = home_.path() / ".ssh" / "config"; }

  // The program's sandbox "box" on port 20001; "web" is free.
  void sandbox(const std::string& labels = R"({"us.brenmoor.dorvex": "1"})") {
    engine_answers();
    inspected(engine_, box_object(labels), std::nullopt);
    engine_.on({"rename", "box", "web"}, {{}});
    engine_.on({"port", "web", "22/tcp"}, {{.out = "127.0.0.1:20001\n"}});
  }
  static std::string box_object(const std::string& labels = R"({"us.brenmoor.dorvex": "1"})") {
    return "{\"Name\": \"box\", \"Config\": {\"Labels\": " + labels + "}}";
  }
  // The one inspect of both names, answered as both engines answer it: the
  // objects found, and a "no such" line and a failure status for each name
  // without a container.
  static void inspected(testing::FakeEngine& engine, const std::optional<std::string>& box,
                        const std::optional<std::string>& target, const std::string& target_name = "web") {
    std::vector<std::string> found;
    std::string err;
    for (const auto& [name, object] : {std::pair{std::string("box"), box}, std::pair{target_name, target}}) {
      if (object) {
        found.push_back(*object);
      } else {
        err += "Error: no such container " + name + "\n";
      }
    }
    engine.on({"inspect", "--type=container", "box", target_name},
              {{.exit = err.empty() ? 0 : 1, .out = "[" + text_join(found) + "]", .err = err}});
  }
  static std::string text_join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
  }
  void store(std::optional<std::string> last_ip = "127.0.0.1") {
    const AppState state{{VmEntry{"a", "ka", "a", std::nullopt, {}},
                          VmEntry{"box", "/keys/box", "box", std::move(last_ip), {{"/w/site", "/srv/site"}}},
                          VmEntry{"z", "kz", "z", std::nullopt, {}}}};
    ASSERT_TRUE(save_app_state(app_, state));
  }
  bool renamed() const {
    for (const auto& a : engine_calls()) {
      if (a[0] == "rename") return true;
    }
    return false;
  }
  std::string config() const { return testing::read_file(config_); }

  testing::FakeHome home_;
  testing::TempDir data_{"data"};
  testing::TestApp app_{data_.path()};
  std::filesystem::path config_;
};

TEST_F(Rename, MovesTheContainerTheRecordTheHostBlockAndTheHostKeys) {
  sandbox();
  store();
  ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", 20001, "ubuntu", "/keys/box"));
  ASSERT_TRUE(set_host_keys("box", "ssh-ed25519 AAAABOXK\n"));
  ASSERT_TRUE(set_host_keys("web", "ssh-ed25519 AAAAGONE\n"));  // of an earlier sandbox "web"
  const std::string own = "Host mine\n    HostName example.org\n\nHost later\n    User me\n";
  testing::write_file(config_, own + testing::read_file(config_));
  ASSERT_TRUE(rename_vm(app_, "box", " \u3000web\t\n"));  // Unicode blanks around the name

  EXPECT_THAT(engine_calls(), ::testing::Contains(Args{"rename", "box", "web"}));
  const AppState state = *load_app_state(app_);
  ASSERT_EQ(state.vms.size(), 3u);
  EXPECT_EQ(state.vms[1], (VmEntry{"web", "/keys/box", "web", "127.0.0.1", {{"/w/site", "/srv/site"}}}));
  const std::string text = config();
  EXPECT_EQ(text.rfind("Host web\n    # Dorvex Halvik Sandbox: this block is the program's\n    HostName 127.0.0.1\n"
                       "    Port 20001\n    User ubuntu\n    IdentityFile /keys/box\n",
                       0),
            0u)
      << text;
  EXPECT_EQ(text.substr(text.size() - own.size()), own) << "the user's lines stay byte for byte";
  EXPECT_THAT(text, ::testing::Not(HasSubstr("Host box\n")));
  EXPECT_EQ(testing::read_file(known_hosts_path()), "web.dorvex-halvik ssh-ed25519 AAAABOXK\n");
  // The rename runs no volume command: the volumes follow the container.
  for (const auto& a : engine_calls()) EXPECT_NE(a[0], "volume");
}

// A block an earlier version wrote last in the file, to which the user
// added a line: the rename takes it to the new name with that line, in the
// current form, and leaves no block of the old name.
// A running sandbox's live port comes with the read that checks whose it
// is; a stopped one publishes none. Neither asks the port query.
TEST_F(Rename, TheOneReadOfTheContainerGivesItsPort) {
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    testing::FakeEngine engine;
    engine.on({"version", "--format", "{{.Server.Version}}"}, {{.out = "4.3.1\n"}});
    const std::string ports = running ? R"({"22/tcp": [{"HostIp": "127.0.0.1", "HostPort": "20005"}]})" : "{}";
    inspected(engine,
              std::string("{\"Name\": \"box\", \"State\": {\"Status\": \"") + (running ? "running" : "exited") +
                  "\"}, \"Config\": {\"Labels\": {\"us.brenmoor.dorvex\": \"1\"}}, \"NetworkSettings\": {\"Ports\": " +
                  ports + "}}",
              std::nullopt);
    engine.on({"rename", "box", "web"}, {{}});
    store();
    ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", 20001, "ubuntu", "/keys/box"));
    ASSERT_TRUE(rename_vm(app_, "box", "web"));
    for (const auto& a : engine.call_args()) EXPECT_NE(a[0], "port");
    EXPECT_EQ(config().find("Port 20005") != std::string::npos, running) << config();
    ASSERT_TRUE(remove_host_entry("web"));
  }
}

TEST_F(Rename, CarriesAnEarlierBlockTheUserAddedToOverToTheNewName) {
  sandbox();
  store();
  const std::string own = "Host mine\n    HostName example.org\n\n";
  const std::string added = "    LocalForward 18080 127.0.0.1:8080\n";
  testing::write_file(config_, own + "Host box\n    HostName 127.0.0.1\n    Port 20001\n    User ubuntu\n"
                                     "    IdentityFile /keys/box\n    IdentitiesOnly yes\n"
                                     "    StrictHostKeyChecking accept-new\n" + added + "\n");
  ASSERT_TRUE(rename_vm(app_, "box", "web"));
  const std::string text = config();
  EXPECT_EQ(text.rfind("Host web\n    # Dorvex Halvik Sandbox: this block is the program's\n", 0), 0u) << text;
  EXPECT_THAT(text, HasSubstr("    SetEnv LANG=C.UTF-8 LC_ALL=C.UTF-8\n" + added + "Host *\n")) << text;
  EXPECT_THAT(text, ::testing::Not(HasSubstr("Host box\n")));
  EXPECT_EQ(text.substr(text.size() - own.size()), own) << text;
}

TEST_F(Rename, ARecordWithoutAddressOrAContainerWithoutPortGivesAPlainBlock) {
  sandbox();
  engine_.on({"port", "web", "22/tcp"}, {{.exit = 1}});
  store(std::nullopt);
  ASSERT_TRUE(rename_vm(app_, "box", "web"));
  EXPECT_THAT(config(), HasSubstr("    HostName 127.0.0.1\n    User ubuntu\n"));
}

TEST_F(Rename, TheSameNameIsANoOpEvenWithTheEngineDown) {
  engine_down();
  store();
  const std::string before = testing::read_file(state_file_path(app_));
  EXPECT_TRUE(rename_vm(app_, "box", "box"));
  EXPECT_TRUE(rename_vm(app_, "box", "  box \n"));
  EXPECT_TRUE(engine_.calls().empty());
  EXPECT_EQ(testing::read_file(state_file_path(app_)), before);
  EXPECT_FALSE(std::filesystem::exists(config_));
}

TEST_F(Rename, RefusalsComeInOrderAndChangeNothing) {
  const std::string rule = "Tên sandbox chỉ được chứa chữ, số, dấu gạch dưới (_), gạch nối (-) và dấu chấm (.); "
                           "không có khoảng trắng.";
  struct Case {
    std::function<void()> arrange;
    std::string name, new_name, error;
  };
  const std::vector<Case> cases = {
      {[this] { engine_down(); }, "box", "  ", "Docker chưa chạy. Vui lòng mở Docker Desktop và thử lại."},
      {[this] { sandbox(); }, "box", " \t ", "Tên sandbox không được để trống."},
      {[this] { sandbox(); }, "box", std::string(64, 'a'), rule},
      {[this] { sandbox(); }, "box", "we b", rule},
      {[this] { sandbox(); }, "box", "w\xC3\xA9", rule},
      {[this] { sandbox(); }, "box", "-web", rule},
      {[this] { sandbox(); }, "--all", "web", "Sandbox \"--all\" không còn tồn tại."},
      {[this] {
         sandbox();
         inspected(engine_, std::nullopt, std::nullopt);
       }, "box", "web", "Sandbox \"box\" không còn tồn tại."},
      // The name reaches another container by its ID: that is not "box".
      {[this] {
         sandbox();
         inspected(engine_, R"({"Name": "/4f1dbox", "Config": {"Labels": {"us.brenmoor.dorvex": "1"}}})", std::nullopt);
       }, "box", "web", "Sandbox \"box\" không còn tồn tại."},
      // An engine that refuses the read: its words, not "gone".
      {[this] {
         sandbox();
         engine_.on({"inspect", "--type=container", "box", "web"}, {{.exit = 125, .err = "Error: database is locked"}});
       }, "box", "web", inspect_refused_message("box", "Error: database is locked")},
      {[this] { sandbox("{}"); }, "box", "web", not_a_sandbox_message("box")},
      {[this] {
         sandbox();
         inspected(engine_, box_object(), R"({"Name": "/web"})");
       }, "box", "web", "Đã có sandbox tên \"web\". Vui lòng chọn tên khác."},
      // A name that one of the user's own Host blocks has.
      {[this] {
         sandbox();
         inspected(engine_, box_object(), std::nullopt, "mine");
       }, "box", "mine",
       "Tên \"mine\" đã được dùng cho một Host của riêng bạn trong " + config_.string() +
           ". Vui lòng chọn tên khác."},
  };
  store();
  testing::write_file(config_, "Host box\n    Port 20001\nHost mine\n  HostName example.org\n");
  const std::string state_before = testing::read_file(state_file_path(app_));
  for (const Case& c : cases) {
    c.arrange();  // rules added later win over earlier ones
    const Status s = rename_vm(app_, c.name, c.new_name);
    EXPECT_EQ(s ? "" : s.error(), c.error);
    for (const auto& a : engine_.call_args()) EXPECT_EQ(std::find(a.begin(), a.end(), "--all"), a.end());
  }
  EXPECT_FALSE(renamed());
  EXPECT_EQ(testing::read_file(state_file_path(app_)), state_before);
  EXPECT_EQ(config(), "Host box\n    Port 20001\nHost mine\n  HostName example.org\n");
}

TEST_F(Rename, AfterTheEngineRenameNothingIsRolledBack) {
  // The engine refuses: its words, nothing written.
  sandbox();
  store();
  engine_.on({"rename", "box", "web"}, {{.exit = 1, .err = "  name in use\n"}});
  EXPECT_EQ(rename_vm(app_, "box", "web").error(), "docker rename box web failed: name in use");

  // No record of the old name: the container keeps its new name, neither the
  // state file nor the configuration is written.
  engine_.on({"rename", "box", "web"}, {{}});
  ASSERT_TRUE(save_app_state(app_, AppState{{VmEntry{"Box", "k", "Box", std::nullopt, {}}}}));
  const std::string before = testing::read_file(state_file_path(app_));
  EXPECT_EQ(rename_vm(app_, "box", "web").error(), "Không tìm thấy sandbox \"box\" trong cấu hình.");
  EXPECT_EQ(testing::read_file(state_file_path(app_)), before);
  EXPECT_FALSE(std::filesystem::exists(config_));
}

// The engine renamed, the program saw an error: it reads back what the
// engine holds and follows it, so the block keeps the sandbox's own key.
TEST_F(Rename, ALostAnswerIsReadBackFromTheEngine) {
  const std::string box = R"([{"Name": "box", "Config": {"Labels": {"us.brenmoor.dorvex": "1"}}}])";
  const std::string web = R"([{"Name": "web", "Config": {"Labels": {"us.brenmoor.dorvex": "1"}}}])";
  const testing::FakeReply none{.exit = 1, .err = "no such container"};
  const testing::FakeReply killed{.exit = 137, .err = "signal: killed"};

  // Renamed all the same: record, block and host keys follow.
  sandbox();
  store();
  ASSERT_TRUE(upsert_host_entry("box", "127.0.0.1", 20001, "ubuntu", "/keys/box"));
  engine_.on({"inspect", "--type=container", "box"}, {none});
  engine_.on({"inspect", "--type=container", "web"}, {{.out = web}});
  engine_.on({"rename", "box", "web"}, {killed});
  ASSERT_TRUE(rename_vm(app_, "box", "web"));
  EXPECT_EQ(load_app_state(app_)->vms[1].vm_name, "web");
  EXPECT_EQ(load_app_state(app_)->vms[1].key_path, "/keys/box");
  EXPECT_THAT(config(), HasSubstr("Host web\n"));
  EXPECT_THAT(config(), HasSubstr("IdentityFile /keys/box\n"));
  EXPECT_THAT(config(), ::testing::Not(HasSubstr("Host box\n")));

  // Not renamed: the engine's words, nothing written.
  store();
  const std::string state_before = testing::read_file(state_file_path(app_));
  const std::string config_before = config();
  engine_.on({"inspect", "--type=container", "box"}, {{.out = box}});
  engine_.on({"inspect", "--type=container", "web"}, {none});
  const Status s = rename_vm(app_, "box", "web");
  EXPECT_EQ(s ? "" : s.error(), "docker rename box web failed: signal: killed");
  EXPECT_EQ(testing::read_file(state_file_path(app_)), state_before);
  EXPECT_EQ(config(), config_before);
}

}  // namespace
}  // namespace dorvex
