/*
 * Checks how the program's state is rendered, saved, loaded and changed on disk, in a temporary
 * folder made for each test. The changing calls (upsert, remove, set the flag) load the file,
 * alter the state and save the whole of it again, so the tests look at the bytes left behind as
 * well as at what a later load returns. A failed load has to leave the file as it was, and changes
 * from several threads must not overwrite one another. The last test stands apart and checks the
 * default key path.
 */
#include "state.h"

#include <sys/stat.h>

#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/records.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace dorvex {
namespace {

using testing::read_file;
using testing::write_file;

// GoogleTest builds a new fixture for each test, so every test starts without a state file unless
// it writes one itself.
class State : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Built from dir_, so it has to stay declared after it; it is also destroyed before the folder
  // goes.
  testing::TestApp app_{dir_ / "data" / "us.brenmoor.dorvex"};
  std::filesystem::path file() const { return dir_ / "data" / "us.brenmoor.dorvex" / "state.json"; }
};

// Uses the name as host alias too, which is why name is copied twice while the other two arguments
// are moved.
VmEntry entry(std::string name, std::optional<std::string> ip = std::nullopt,
              std::vector<SharedFolder> mounts = {}) {
  return VmEntry{name, "C:\\Users\\u\\dorvex_halvik", name, std::move(ip), std::move(mounts)};
}

TEST_F(State, WritesTheFileByteForByte) {
  // The expected text has no newline after the last brace; an empty list stays on one line as [].
  EXPECT_EQ(*dorvex::json::render_state_file(AppState{}), "{\n  \"vms\": [],\n  \"runtime_check_skipped\": false\n}");

  AppState s;
  s.runtime_check_skipped = true;
  s.vms.push_back(entry("a", "127.0.0.1", {{"C:\\w\"x\x01", "/srv/é"}}));
  s.vms.push_back(entry("b"));
  EXPECT_EQ(*dorvex::json::render_state_file(s),
            "{\n"
            "  \"vms\": [\n"
            "    {\n"
            "      \"vm_name\": \"a\",\n"
            "      \"key_path\": \"C:\\\\Users\\\\u\\\\dorvex_halvik\",\n"
            "      \"host_alias\": \"a\",\n"
            "      \"last_ip\": \"127.0.0.1\",\n"
            "      \"mounts\": [\n"
            "        {\n"
            "          \"host_path\": \"C:\\\\w\\\"x\\u0001\",\n"
            "          \"vm_path\": \"/srv/é\"\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"vm_name\": \"b\",\n"
            "      \"key_path\": \"C:\\\\Users\\\\u\\\\dorvex_halvik\",\n"
            "      \"host_alias\": \"b\",\n"
            "      \"last_ip\": null,\n"
            "      \"mounts\": []\n"
            "    }\n"
            "  ],\n"
            "  \"runtime_check_skipped\": true\n"
            "}");
  // The compact form goes through the same records and must keep the key order of the file.
  EXPECT_EQ(dorvex::json::to_json(s.vms).dump(),
            R"([{"vm_name":"a","key_path":"C:\\Users\\u\\dorvex_halvik","host_alias":"a","last_ip":"127.0.0.1",)"
            R"("mounts":[{"host_path":"C:\\w\"x\u0001","vm_path":"/srv/é"}]},{"vm_name":"b",)"
            R"("key_path":"C:\\Users\\u\\dorvex_halvik","host_alias":"b","last_ip":null,"mounts":[]}])");
}

TEST_F(State, WhatIsWrittenReadsBackTheSame) {
  AppState s;
  // Doubled leading backslashes, a tab and a three-byte UTF-8 character must survive both the
  // escaping and the decoding.
  s.vms = {entry("a", "127.0.0.1", {{"\\\\srv\\share", "/x"}}), entry("b\t\xE1\xBB\x87")};
  ASSERT_TRUE(save_app_state(app_, s));
  const std::string bytes = read_file(file());
  EXPECT_NE(bytes.back(), '\n');
  EXPECT_EQ(*load_app_state(app_), s);
}

TEST_F(State, NoFileIsTheDefaultStateAndRemovingCreatesIt) {
  EXPECT_EQ(*load_app_state(app_), AppState{});
  EXPECT_FALSE(std::filesystem::exists(file()));
  // Removing a name that is not there succeeds and still saves, which is what creates the file.
  ASSERT_TRUE(remove_vm_entry(app_, "x"));
  EXPECT_EQ(read_file(file()), "{\n  \"vms\": [],\n  \"runtime_check_skipped\": false\n}");
}

TEST_F(State, UpsertKeepsOneRecordPerNameAtTheEnd) {
  // Starts with two records named a, a state the reader accepts. The upsert drops both and appends
  // the new one, so a, b, a becomes b, a.
  write_file(file(), R"({"vms":[
    {"vm_name":"a","key_path":"1","host_alias":"a"},
    {"vm_name":"b","key_path":"2","host_alias":"b"},
    {"vm_name":"a","key_path":"3","host_alias":"a"}],
    "future_key": 1})");
  ASSERT_TRUE(upsert_vm_entry(app_, entry("a", "127.0.0.1")));
  const AppState s = *load_app_state(app_);
  ASSERT_EQ(s.vms.size(), 2u);
  EXPECT_EQ(s.vms[0].vm_name, "b");
  EXPECT_EQ(s.vms[1], entry("a", "127.0.0.1"));
  // The state has no place for unknown keys, so they are lost as soon as a change saves the file.
  EXPECT_THAT(read_file(file()), ::testing::Not(::testing::HasSubstr("future_key")));

  ASSERT_TRUE(remove_vm_entry(app_, "b"));
  EXPECT_EQ(load_app_state(app_)->vms, std::vector<VmEntry>{entry("a", "127.0.0.1")});
}

TEST_F(State, ARecordWithoutOptionalKeysIsCompletedOnTheNextSave) {
  write_file(file(), R"({"vms":[{"vm_name":"a","key_path":"k","host_alias":"a"}]})");
  ASSERT_TRUE(set_runtime_check_skipped(app_, true));
  // Setting the flag rewrites the records too: the absent last_ip comes out as null and the absent
  // mounts as an empty list.
  EXPECT_THAT(read_file(file()), ::testing::HasSubstr("\"last_ip\": null,\n      \"mounts\": []"));
  EXPECT_TRUE(load_app_state(app_)->runtime_check_skipped);
}

TEST_F(State, AFailedLoadWritesNothing) {
  struct Case { std::string bytes; std::string error; };
  // The first text would be a valid state but for its last byte, and the error is about UTF-8, not
  // trailing characters. An empty file is an error, whereas an absent one gives the default state.
  for (const Case& c : {Case{"{\"vms\":[]}\xFF", "stream did not contain valid UTF-8"},
                        Case{"{}", "missing field `vms` at line 1 column 2"},
                        Case{"", "EOF while parsing a value at line 1 column 0"}}) {
    write_file(file(), c.bytes);
    // The three calls run while this list is built, before the first check, so the comparison of
    // bytes below covers them all.
    for (const Status& s : {upsert_vm_entry(app_, entry("a")), remove_vm_entry(app_, "a"),
                            set_runtime_check_skipped(app_, true)}) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), c.error);
    }
    EXPECT_EQ(load_app_state(app_).error(), c.error);
    EXPECT_EQ(read_file(file()), c.bytes);
  }
}

// On Linux, reading a folder as a file fails with EISDIR, number 21, and the message carries the
// system's text and that number.
TEST_F(State, AnUnreadableFileGivesTheOsText) {
  std::filesystem::create_directories(file());  // a folder where the file should be
  EXPECT_EQ(load_app_state(app_).error(), "Is a directory (os error 21)");
}

TEST_F(State, ConcurrentChangesAreNotLost) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // The names never repeat: thread 3 at step 4 writes box-34. If two threads loaded the same
      // state before either saved, one entry would vanish and the count below would fall short of
      // 80.
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(upsert_vm_entry(app_, entry("box-" + std::to_string(t * 10 + i))));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(load_app_state(app_)->vms.size(), 80u);
  // Nothing but the state file and its lock file is left in the folder.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(file().parent_path())) {
    names.insert(e.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"state.json", ".state.json.lock"}));
}

TEST(DefaultKeyPath, LiesDirectlyInTheProfileFolder) {
  const char* old = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(default_key_path(), "/home/someone/dorvex_halvik");
  ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace dorvex
