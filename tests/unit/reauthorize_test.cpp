#include "docker/reauthorize.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker/container.h"
#include "docker/names.h"
#include "state.h"
#include "support/engine_fixture.h"
#include "support/home_dir.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

using Args = std::vector<std::string>;

class Reauthorize : public testing::EngineTest {
 protected:
  Reauthorize() { testing::write_file(home_.path() / "dorvex_halvik.pub", kKey); }

  // An engine that answers, with the container `name` in the given state.
  void sandbox(const std::string& name, const std::string& status = "running") {
    engine_answers();
    engine_.on({"inspect", "--type=container", name},
               {{.out = "[{\"Name\": \"" + name + "\", \"Config\": {\"Labels\": {\"us.brenmoor.dorvex\": \"1\"}}}]\n"}});
    engine_.on({"inspect", "--format", "{{.State.Status}}", name}, {{.out = status + "\n"}});
    engine_.on_prefix({"exec", "-i", name}, {{}});
  }
  std::vector<testing::FakeCall> execs() const {
    std::vector<testing::FakeCall> out;
    for (auto& c : engine_call_records()) {
      if (c.args[0] == "exec") out.push_back(c);
    }
    return out;
  }
  std::string default_pub() const { return (home_.path() / "dorvex_halvik.pub").string(); }

  static constexpr const char* kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB dorvex_halvik\n";
  testing::FakeHome home_;
  testing::TempDir data_{"data"};
  testing::TestApp app_{data_.path()};
};

TEST_F(Reauthorize, HandsTheWholeKeyToTheRunningSandboxEachTime) {
  sandbox("box");
  ASSERT_TRUE(reauthorize_vm(app_, "box"));
  ASSERT_TRUE(reauthorize_vm(app_, "box"));
  const auto calls = execs();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, authorize_key_args("box"));
  EXPECT_EQ(calls[0].stdin_data, kKey);
  // Nothing on the host is written: no state file, no SSH configuration.
  EXPECT_FALSE(std::filesystem::exists(state_file_path(app_)));
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".ssh"));
}

TEST_F(Reauthorize, UsesTheStoredKeyOfTheExactNameElseTheDefault) {
  testing::write_file(home_.path() / "other.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJC other");
  const std::string other = (home_.path() / "other").string();
  ASSERT_TRUE(save_app_state(app_, AppState{{VmEntry{"box", other, "box", std::nullopt, {}}}}));
  sandbox("box");
  sandbox("Box");
  ASSERT_TRUE(reauthorize_vm(app_, "box"));
  ASSERT_TRUE(reauthorize_vm(app_, "Box"));  // letter case counts: no record, the default key
  const auto calls = execs();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].stdin_data, "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJC other\n");
  EXPECT_EQ(calls[1].stdin_data, kKey);
}

TEST_F(Reauthorize, ChecksInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
    bool engine_used;
  };
  const std::vector<Case> cases = {
      {"box", [&] { testing::write_file(state_file_path(app_), "{"); sandbox("box"); },
       "EOF while parsing an object at line 1 column 1", false},
      {"box", [&] { engine_down(); }, "Docker chưa chạy. Vui lòng mở Docker Desktop và thử lại.", true},
      {"ghost", [&] {
         engine_answers();
         engine_.on({"inspect", "--type=container", "ghost"}, {{.exit = 1, .err = "no such container"}});
       }, "Sandbox \"ghost\" không còn tồn tại.", true},
      {"-x", [&] { engine_answers(); }, kInvalidSandboxNameMessage, true},
      {"box", [&] { sandbox("box", "exited"); }, "Sandbox \"box\" đang tắt. Hãy bật sandbox trước rồi thử lại.", true},
      {"box", [&] {
         sandbox("box");
         engine_.on({"inspect", "--format", "{{.State.Status}}", "box"}, {{.exit = 1}});
       }, "Sandbox \"box\" đang tắt. Hãy bật sandbox trước rồi thử lại.", true},
      {"box", [&] { sandbox("box"); std::filesystem::remove(default_pub()); },
       "Không tìm thấy public key tại " + default_pub() + ". Vui lòng kiểm tra đường dẫn khóa SSH.", true},
      {"box", [&] { sandbox("box"); testing::write_file(default_pub(), " \n\t\r\n"); },
       "File public key " + default_pub() + " rỗng.", true},
      {"box", [&] {
         sandbox("box");
         engine_.on_prefix({"exec", "-i", "box"}, {{.exit = 1, .err = "install: cannot change permissions\n"}});
       }, "không thể cập nhật /home/ubuntu/.ssh/authorized_keys: install: cannot change permissions", true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(state_file_path(app_));
    testing::write_file(default_pub(), kKey);
    c.arrange();
    const size_t before = engine_.calls().size();
    const Status s = reauthorize_vm(app_, c.name);
    EXPECT_EQ(s ? "" : s.error(), c.error);
    const auto calls = engine_.calls();
    EXPECT_EQ(calls.size() > before, c.engine_used) << c.error;
    for (size_t i = before; i < calls.size(); ++i) {
      const auto& a = calls[i].args;
      if (c.error.rfind("không thể", 0) != 0) {
        EXPECT_NE(a[0], "exec") << c.error;
      }
      if (c.error.rfind("Docker", 0) == 0) {
        EXPECT_NE(a[0], "inspect") << "looked up with the engine down";
      }
      EXPECT_EQ(std::find(a.begin(), a.end(), "-x"), a.end()) << "an invalid name reached the engine";
    }
  }
}

TEST_F(Reauthorize, OnlyOnePublicKeyLineOfAKnownTypeGoesIn) {
  const std::string pub = default_pub();
  const std::string refused = "File public key " + pub + " không phải một public key SSH hợp lệ: ";
  struct Case {
    std::string label;
    std::function<void()> arrange;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"crlf line", [&] { testing::write_file(pub, std::string(kKey, std::strlen(kKey) - 1) + "\r\n\n"); }, ""},
      {"private key", [&] {
         testing::write_file(pub, "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
                                  "-----END OPENSSH PRIVATE KEY-----\n");
       }, refused + "đây là khóa bí mật, không phải khóa công khai."},
      {"two keys", [&] { testing::write_file(pub, std::string(kKey) + kKey); }, refused + "có nhiều hơn một dòng."},
      {"plain text", [&] { testing::write_file(pub, "hello world\n"); },
       refused + "loại khóa \"hello\" không được hỗ trợ."},
      {"type alone", [&] { testing::write_file(pub, "ssh-ed25519\n"); },
       refused + "không có dạng \"<loại> <khóa> [ghi chú]\"."},
      {"not base64", [&] { testing::write_file(pub, "ssh-ed25519 not*base64 x\n"); },
       refused + "phần khóa không phải Base64 hợp lệ."},
      {"blob of another type", [&] { testing::write_file(pub, "ssh-rsa AAAAC3NzaC1lZDI1NTE5AAAAIEFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB x\n"); },
       refused + "phần khóa không phải một khóa ssh-rsa."},
      {"option injection", [&] { testing::write_file(pub, "command=\"sh\" ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\n"); },
       refused + "loại khóa \"command=\"sh\"\" không được hỗ trợ."},
      {"64 MiB", [&] { testing::write_file(pub, std::string(kKey) + std::string(64 << 20, '#')); },
       "Không đọc được public key " + pub + ": " + pub + " is larger than 16384 bytes"},
      {"device", [&] { std::filesystem::remove(pub); std::filesystem::create_symlink("/dev/zero", pub); },
       "Không đọc được public key " + pub + ": " + pub + " is not a regular file"},
      {"fifo", [&] { std::filesystem::remove(pub); ASSERT_EQ(::mkfifo(pub.c_str(), 0600), 0); },
       "Không đọc được public key " + pub + ": " + pub + " is not a regular file"},
  };
  sandbox("box");
  for (const Case& c : cases) {
    std::filesystem::remove(pub);
    testing::write_file(pub, kKey);
    c.arrange();
    const size_t before = execs().size();
    const Status s = reauthorize_vm(app_, "box");
    EXPECT_EQ(s ? "" : s.error(), c.error) << c.label;
    EXPECT_EQ(execs().size(), before + (c.error.empty() ? 1 : 0)) << c.label;
    if (c.error.empty()) {
      EXPECT_EQ(execs().back().stdin_data, kKey) << c.label;
    }
  }
}

}  // namespace
}  // namespace dorvex
