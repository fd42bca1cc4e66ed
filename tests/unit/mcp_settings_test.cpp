/*
 * Checks how the catalogue of MCP servers is merged into a sandbox's mcp.json and how that file is
 * read and written. The catalogue tests cover the table, its endpoints and the entry built for one
 * server. The McpSettings tests script the engine's answer to the read call, run
 * ensure_mcp_servers and look at what the write call received on stdin, if there was one. A file
 * that cannot be understood must end in an error with no write, and entries already present are
 * kept. The last group runs the read and write scripts in a real bash, because the fake engine
 * never executes them.
 */
#include "mcp/settings.h"

#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp/catalogue.h"
#include "mcp/endpoints.h"
#include "platform/process.h"
#include "support/engine_calls.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

namespace dorvex {
namespace {

using Args = std::vector<std::string>;
using testing::is_settings_write_call;
using testing::settings_read_call;
using testing::settings_write_call;
// The token that the written entries are expected to carry in their Authorization header.
const std::string kToken = "test-token";

// Spells out one server entry as the pretty printer should lay it out, so whole documents can be
// compared byte for byte. The keys are in alphabetical order. With an indent of two spaces the id
// stands at column 4, its keys at 6 and the tool names at 8, which fits an entry inside
// "mcpServers".
std::string entry_text(const McpCatalogueEntry& c, bool disabled, const std::string& indent) {
  std::string tools;
  for (size_t i = 0; i < c.tools.size(); ++i) {
    // Every tool but the last is followed by a comma; i + 1 is compared so that nothing is
    // subtracted from an unsigned size.
    tools += indent + "      \"" + c.tools[i] + "\"" + (i + 1 < c.tools.size() ? ",\n" : "\n");
  }
  return indent + "  \"" + c.id + "\": {\n" + indent + "    \"autoApprove\": [\n" + tools + indent + "    ],\n" +
         indent + "    \"disabled\": " + (disabled ? "true" : "false") + ",\n" + indent + "    \"headers\": {\n" +
         indent + "      \"Authorization\": \"Bearer " + kToken + "\"\n" + indent + "    },\n" + indent +
         "    \"url\": \"" + c.url + "\"\n" + indent + "  }";
}

// Fixture for the merge itself. The engine answers from the start, so a test only has to say what
// the file in the sandbox "box" holds.
class McpSettings : public testing::EngineTest {
 protected:
  McpSettings() { engine_answers(); }
  // Scripts the read call's output. Empty text stands for a missing file, since the read script
  // prints nothing and succeeds in that case.
  void file_holds(const std::string& text) { engine_.on(settings_read_call("box"), {{.out = text}}); }
  // Collects the documents sent to "box" in call order. The log covers the whole test, so a later
  // call that writes nothing leaves the count unchanged.
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& c : engine_call_records()) {
      if (is_settings_write_call(c.args, "box")) out.push_back(c.stdin_data);
    }
    return out;
  }
  static std::vector<std::string> ids(const std::vector<McpServerStatus>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
  }
};

TEST(McpCatalogue, TheFourServersInTableOrderWithTheShippedEndpoints) {
  const auto& c = mcp_catalogue();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].id, "brenmoor-generate-image");
  EXPECT_EQ(c[1].id, "brenmoor-website-hosting");
  EXPECT_EQ(c[2].id, "brenmoor-generate-tts");
  EXPECT_EQ(c[3].id, "brenmoor-userdb");
  EXPECT_EQ(c[3].label, "Cơ sở dữ liệu cá nhân");
  EXPECT_THAT(c[1].tools, ::testing::ElementsAre("host_html", "edit_html", "upload_image", "get_upload_url"));
  // The shipped configuration is valid and gives every server its own endpoint.
  ASSERT_TRUE(parse_mcp_endpoints(embedded::kMcpServers));
  // A set drops duplicates, so four entries left in it mean that no two servers share an address.
  std::set<std::string> urls;
  for (const auto& e : c) urls.insert(e.url);
  EXPECT_EQ(urls.size(), 4u);
  // The lookup returns a pointer into the catalogue itself, not to a copy. The id must match
  // exactly: other letter case or a trailing space finds nothing.
  EXPECT_EQ(find_catalogue_entry("brenmoor-userdb"), &c[3]);
  EXPECT_EQ(find_catalogue_entry("BRENMOOR-USERDB"), nullptr);
  EXPECT_EQ(find_catalogue_entry("brenmoor-userdb "), nullptr);
}

TEST(McpCatalogue, RefusesEndpointsThatAreNotHttpsMcpAddresses) {
  // Three valid endpoints that each document below starts with, so the fourth alone decides the
  // outcome. A port in the address is accepted.
  const std::string good = R"("brenmoor-generate-image": "https://a.example/mcp", "brenmoor-website-hosting": "https://b.example/mcp", "brenmoor-generate-tts": "https://c.example/mcp")";
  EXPECT_TRUE(parse_mcp_endpoints("{" + good + R"(, "brenmoor-userdb": "https://d.example:8443/mcp"})"));
  // One fault each: plain http, a path other than /mcp, an empty host, and a value that is no
  // string.
  for (const std::string bad : {R"("http://d.example/mcp")", R"("https://d.example/other")", R"("https:///mcp")", "5"}) {
    EXPECT_FALSE(parse_mcp_endpoints("{" + good + R"(, "brenmoor-userdb": )" + bad + "}")) << bad;
  }
  EXPECT_FALSE(parse_mcp_endpoints("{" + good + "}"));  // one missing
}

TEST(McpEntry, BuildsTheFourKeysWithTheBearerHeader) {
  const auto& hosting = mcp_catalogue()[1];
  // The third argument sets "disabled". The dump is compared as text, which also pins the key
  // order and the order of the tools.
  const auto e = build_mcp_server_entry(hosting, kToken, true);
  EXPECT_EQ(e.dump(), R"({"autoApprove":["host_html","edit_html","upload_image","get_upload_url"],"disabled":true,)"
                      R"("headers":{"Authorization":"Bearer test-token"},"url":")" + hosting.url + R"("})");
}

TEST_F(McpSettings, NoFileGetsTheWholeCatalogueWrittenInByteOrder) {
  file_holds("");
  auto statuses = ensure_mcp_servers("box", kToken);
  ASSERT_TRUE(statuses) << statuses.error();
  const auto& c = mcp_catalogue();
  // Sorted ids: generate-image, generate-tts, userdb, website-hosting.
  const std::string expected = "{\n  \"mcpServers\": {\n" + entry_text(c[0], false, "  ") + ",\n" +
                               entry_text(c[2], false, "  ") + ",\n" + entry_text(c[3], false, "  ") + ",\n" +
                               entry_text(c[1], false, "  ") + "\n  }\n}";
  const auto w = writes();
  // All four servers go into a single write, not one write per server.
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(w[0] == expected) << "the written document differs";  // holds the token: not printed
  // The statuses follow the catalogue's order, although the file is sorted by id.
  EXPECT_EQ(ids(*statuses), (std::vector<std::string>{c[0].id, c[1].id, c[2].id, c[3].id}));
  for (const auto& s : *statuses) {
    EXPECT_TRUE(s.present && s.enabled) << s.id;
    EXPECT_EQ(s.url, find_catalogue_entry(s.id)->url);
  }
}

TEST_F(McpSettings, WhatTheFileHoldsDecidesWhetherItIsWritten) {
  struct Case {
    std::string file;
    std::string error;  // empty: success
    bool written;
  };
  const std::string not_json_start = "mcp.json hiện có trong sandbox không phải JSON hợp lệ (";
  const std::string too_large_start = "mcp.json hiện có trong sandbox vượt giới hạn (";
  // Blank text counts as no file and is filled in. The object is itself a level, so 32 brackets
  // inside it make 33 and are refused, while 31 make 32 and pass; the 40 brackets in a string do
  // not count. In the last case the text between the quotes alone has kMaxSettingsBytes
  // characters, so the braces and key push the file over the limit.
  const std::vector<Case> cases = {
      {"  \n\t", "", true},
      {"[]", "mcp.json root is not an object", false},
      {"\"text\"", "mcp.json root is not an object", false},
      {"5", "mcp.json root is not an object", false},
      {"true", "mcp.json root is not an object", false},
      {"null", "mcp.json root is not an object", false},
      {"{\"mcpServers\": {},}", not_json_start, false},
      {"// mine\n{}", not_json_start + "expected value at line 1 column 1", false},
      {"\xEF\xBB\xBF{}", not_json_start + "expected value at line 1 column 1", false},
      {"{\"mine\": \"caf\xE9\"}", not_json_start + "stream did not contain valid UTF-8", false},
      // What a sandbox's own code can write: past the bounds, left alone.
      {"{\"a\": " + std::string(32, '[') + std::string(32, ']') + "}", too_large_start + "lồng sâu hơn 32 cấp", false},
      {"{\"a\": " + std::string(31, '[') + std::string(31, ']') + ", \"b\": \"" + std::string(40, '[') + "\"}", "",
       true},
      {"{\"a\": \"" + std::string(kMaxSettingsBytes, 'x') + "\"}", too_large_start + "hơn 262144 byte", false},
  };
  for (const auto& c : cases) {
    // A new engine for each case keeps its call log apart, so a write made by an earlier case
    // cannot be counted here.
    testing::FakeEngine engine;
    engine.on(version_query(), {{.out = "4.3.1\n"}});
    engine.on(settings_read_call("box"), {{.out = c.file}});
    auto r = ensure_mcp_servers("box", kToken);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.file;
    } else {
      ASSERT_FALSE(r) << c.file;
      EXPECT_THAT(r.error(), ::testing::StartsWith(c.error)) << c.file;
      // Only files that do not parse or exceed a limit get the closing sentence, which says the
      // sandbox is left out of syncing to avoid overwriting. A root of the wrong type has a plain
      // message.
      if (c.error.starts_with(not_json_start) || c.error.starts_with(too_large_start)) {
        EXPECT_THAT(r.error(), ::testing::EndsWith(
                                   "). Để tránh ghi đè, sandbox này sẽ không được đồng bộ tự động."));
      }
    }
    bool wrote = false;
    for (const auto& a : engine.call_args()) wrote = wrote || is_settings_write_call(a, "box");
    // Checked for the failing cases too: an error must leave the user's file as it was.
    EXPECT_EQ(wrote, c.written) << c.file;
  }
}

TEST_F(McpSettings, KeepsTheUsersRootKeysAndServersAndReplacesAnMcpServersThatIsNoObject) {
  // "mcpServers" is a string here, so there are no entries to keep and it is replaced by an
  // object. The other root keys belong to the user and must survive.
  file_holds(R"({"zeta": 1, "mcpServers": "broken", "alpha": {"b": 2, "a": [3, 1]}})");
  ASSERT_TRUE(ensure_mcp_servers("box", kToken));
  const auto w = writes();
  ASSERT_EQ(w.size(), 1u);
  const auto doc = nlohmann::json::parse(w[0]);
  EXPECT_EQ(doc["zeta"], 1);
  EXPECT_EQ(doc["alpha"], nlohmann::json::parse(R"({"a": [3, 1], "b": 2})"));
  EXPECT_EQ(doc["mcpServers"].size(), 4u);
  // Keys are sorted at every level, so "alpha" comes first and "zeta" last, but array elements
  // keep their order: 3 stays before 1.
  EXPECT_TRUE(w[0].starts_with("{\n  \"alpha\": {\n    \"a\": [\n      3,\n      1\n    ],"));
  EXPECT_TRUE(w[0].ends_with("\n  \"zeta\": 1\n}"));
}

TEST_F(McpSettings, LeavesEveryExistingCatalogueEntryAloneAndWritesNothingWhenAllAreThere) {
  // A catalogue id counts as present whatever its value is, even null or a string. With all four
  // ids there and no bearer header to renew, there is nothing to write.
  file_holds(R"({"mcpServers": {"brenmoor-generate-image": null, "brenmoor-website-hosting": "x",
                "brenmoor-generate-tts": {"disabled": true, "url": "https://old.example/mcp"},
                "brenmoor-userdb": {"disabled": "true"}, "mine": {"url": "https://me.example/"}}})");
  auto statuses = ensure_mcp_servers("box", kToken);
  ASSERT_TRUE(statuses) << statuses.error();
  EXPECT_TRUE(writes().empty());
  const auto& s = *statuses;
  const auto& c = mcp_catalogue();
  // An entry that is no object gives no address or flag, so the status shows the catalogue's URL
  // and counts as enabled. The third server below has both, and its own values are shown.
  EXPECT_EQ(s[0], (McpServerStatus{c[0].id, c[0].label, c[0].url, true, true}));
  EXPECT_EQ(s[1], (McpServerStatus{c[1].id, c[1].label, c[1].url, true, true}));
  EXPECT_EQ(s[2], (McpServerStatus{c[2].id, c[2].label, "https://old.example/mcp", true, false}));
  EXPECT_EQ(s[3], (McpServerStatus{c[3].id, c[3].label, c[3].url, true, true}));  // "true" is no bool
}

TEST_F(McpSettings, AddsOnlyTheMissingServersAndKeepsTheUsersOwn) {
  file_holds(R"({"mcpServers": {"mine": {"url": "https://me.example/", "z": 1}, "brenmoor-userdb": {"disabled": true}}})");
  ASSERT_TRUE(ensure_mcp_servers("box", kToken));
  const auto w = writes();
  ASSERT_EQ(w.size(), 1u);
  const auto servers = nlohmann::json::parse(w[0])["mcpServers"];
  EXPECT_EQ(servers["mine"], nlohmann::json::parse(R"({"url": "https://me.example/", "z": 1})"));
  // The entry stays exactly as the user left it: still disabled, with no URL or headers filled in.
  EXPECT_EQ(servers["brenmoor-userdb"], nlohmann::json::parse(R"({"disabled": true})"));
  EXPECT_EQ(servers["brenmoor-generate-tts"]["disabled"], false);
  // The user's own server, the kept catalogue entry and the three added ones make 5.
  EXPECT_EQ(servers.size(), 5u);
}

// Entries written with another token get this one; what carries no bearer
// header of the program's form, and the user's own servers, stay as they are.
TEST_F(McpSettings, BringsThePresentEntriesBearerHeadersToTheToken) {
  const auto& c = mcp_catalogue();
  // Only the first entry should change: it has a bearer header with another token. The others have
  // a Basic header, headers that are no object, and the right token already. "mine" holds the old
  // token too, but its id is not in the catalogue.
  nlohmann::json servers = nlohmann::json::object();
  servers[c[0].id] = {{"url", c[0].url}, {"disabled", true}, {"headers", {{"Authorization", "Bearer old"}}}};
  servers[c[1].id] = {{"url", c[1].url}, {"headers", {{"Authorization", "Basic mine"}}}};
  servers[c[2].id] = {{"url", c[2].url}, {"headers", "x"}};
  servers[c[3].id] = {{"url", c[3].url}, {"headers", {{"Authorization", "Bearer " + kToken}}}};
  servers["mine"] = {{"headers", {{"Authorization", "Bearer old"}}}};
  file_holds(nlohmann::json({{"mcpServers", servers}}).dump());
  ASSERT_TRUE(ensure_mcp_servers("box", kToken));
  ASSERT_EQ(writes().size(), 1u);
  // The expected result is the input with one header replaced, so the comparison also catches a
  // lost "disabled" flag or an added key.
  nlohmann::json expected = servers;
  expected[c[0].id]["headers"]["Authorization"] = "Bearer " + kToken;
  EXPECT_TRUE(nlohmann::json::parse(writes()[0])["mcpServers"] == expected);  // holds the token: not printed

  // Brought up already: nothing to write.
  file_holds(writes()[0]);
  ASSERT_TRUE(ensure_mcp_servers("box", kToken));
  EXPECT_EQ(writes().size(), 1u);
  // Without a token a file that holds every server is left as it is.
  ASSERT_TRUE(ensure_mcp_servers("box", []() -> Result<std::string> { return fail("no token"); }));
  // The token was passed as a function that fails, yet the call succeeded, so a token that is not
  // needed does not stop it.
  EXPECT_EQ(writes().size(), 1u);
}

TEST_F(McpSettings, EngineFailuresAreReportedWithTheEnginesText) {
  // The engine's stderr is trimmed at both ends before it is put into the message.
  engine_.on(settings_read_call("gone"), {{.exit = 1, .err = "  Error: no such container gone\n"}});
  auto r = ensure_mcp_servers("gone", kToken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "docker exec failed: Error: no such container gone");

  // The read has to succeed first, with a file that lacks servers, so that the failure comes from
  // the write.
  file_holds("{}");
  engine_.on_prefix(settings_write_call("box"), {{.exit = 1, .err = "mkdir: cannot create directory\n"}});
  r = ensure_mcp_servers("box", kToken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Không thể ghi mcp.json: mkdir: cannot create directory");
}

TEST(McpStatuses, FromDocumentsOfEveryShape) {
  for (const char* doc : {"null", "[]", R"({"mcpServers": []})", R"({"other": {}})"}) {
    // Without an object under "mcpServers" no server is present, and one that is not present is
    // not reported as enabled either.
    for (const auto& s : document_mcp_statuses(nlohmann::json::parse(doc))) {
      EXPECT_FALSE(s.present || s.enabled) << doc;
    }
  }
  // The fields keep this order in the text; they are not sorted by name as in mcp.json.
  EXPECT_EQ(to_json(McpServerStatus{"i", "l", "u", true, false}).dump(),
            R"({"id":"i","label":"l","url":"u","present":true,"enabled":false})");
}

// The two scripts, run by bash in a scratch home folder, as the sandbox
// user's login shell runs them.
class SettingsScripts : public ::testing::Test {
 protected:
  // Runs a script with bash -c. Extra arguments follow the script text, so bash hands them over as
  // $0, $1 and so on. Without input, stdin is the null device and the script sees its end at once.
  ProcessOutput run(const std::string& script, const std::string& input = {}, std::vector<std::string> args = {}) {
    ProcessSpec s;
    s.program = "/bin/bash";
    s.args = {"-c", script};
    s.args.insert(s.args.end(), args.begin(), args.end());
    // The scripts find the settings folder through HOME, so this keeps them inside the scratch
    // folder.
    s.set_env("HOME", home_.path().string());
    RunOptions o;
    o.stdin_mode = input.empty() ? StdinMode::Null : StdinMode::Pipe;
    o.stdin_data = input;
    return run_process(s, o).output();
  }
  std::filesystem::path file() const { return home_.path() / ".kiro/settings/mcp.json"; }
  // Lists everything in the folder, so a temporary file left behind by the write script shows up
  // next to mcp.json.
  std::vector<std::string> settings_folder() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(file().parent_path())) out.push_back(e.path().filename());
    return out;
  }
  testing::TempDir home_;
};

TEST_F(SettingsScripts, ReadTellsAMissingFileFromOneThatCannotBeRead) {
  auto missing = run(read_settings_script());
  EXPECT_TRUE(missing.success());
  EXPECT_EQ(missing.out, "");
  // Reading a folder fails for root as well, which taking away the file's permissions would not
  // ensure.
  std::filesystem::create_directories(file());  // a folder where the file should be
  auto unreadable = run(read_settings_script());
  EXPECT_FALSE(unreadable.success());
  EXPECT_THAT(unreadable.err, ::testing::HasSubstr("mcp.json"));
}

TEST_F(SettingsScripts, WriteReplacesTheFileWholeAndPrivately) {
  // The script is told the length to expect: {"a": 1} is 8 bytes.
  auto first = run(write_settings_script(), "{\"a\": 1}", write_settings_script_args(8));
  ASSERT_TRUE(first.success()) << first.err;
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);  // made under umask 077
  ::chmod(file().c_str(), 0644);
  // The file was opened up to 0644 just before. The rewrite must bring it back to 0600 and not
  // take over the old file's mode.
  ASSERT_TRUE(run(write_settings_script(), "{}", write_settings_script_args(2)).success());
  std::ifstream in(file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{}");
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(settings_folder(), std::vector<std::string>{"mcp.json"});
}

TEST_F(SettingsScripts, AWriteThatFailsLeavesTheOldFileAndNoTemporaryFile) {
  // A folder that is not empty stands where the file should go, so the final replacement cannot
  // succeed. The file inside shows that the old content was not removed first.
  std::filesystem::create_directories(file());
  std::ofstream(file() / "keep") << "old";
  auto r = run(write_settings_script(), "{}", write_settings_script_args(2));
  EXPECT_FALSE(r.success());
  EXPECT_TRUE(std::filesystem::exists(file() / "keep"));
  EXPECT_EQ(settings_folder(), std::vector<std::string>{"mcp.json"});
}

// A stdin cut short (the exec killed, the program gone) or empty must not
// replace the user's file.
TEST_F(SettingsScripts, AWriteOfLessThanTheGivenLengthKeepsTheOldFile) {
  ASSERT_TRUE(run(write_settings_script(), "{\"mine\": 1}", write_settings_script_args(11)).success());
  // The old file is 11 bytes long, and so is the length announced each time. The inputs have 4, 0
  // and 2 bytes; "{}" is valid JSON, so it is the length that gets it refused.
  for (const auto& [input, length] : {std::pair<std::string, std::size_t>{"{\"mi", 11}, {"", 11}, {"{}", 11}}) {
    auto r = run(write_settings_script(), input, write_settings_script_args(length));
    EXPECT_FALSE(r.success()) << input;
    EXPECT_THAT(r.err, ::testing::HasSubstr("mcp.json")) << input;
    std::ifstream in(file());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"mine\": 1}");
    // The refused input must not stay behind as a temporary file either.
    EXPECT_EQ(settings_folder(), std::vector<std::string>{"mcp.json"});
  }
  EXPECT_FALSE(run(write_settings_script(), "{}").success());  // no length given
}

}  // namespace
}  // namespace dorvex
