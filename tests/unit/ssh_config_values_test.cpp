/*
 * Checks both sides of writing a Host entry: bad values must be refused with a fitting message and
 * leave the disk as it was, and accepted ones must come back from the real ssh client with the
 * intended meaning. The first test feeds a table of bad values to upsert_host_entry, with and
 * without an existing config, in a new FakeHome per row. The second keeps one FakeHome, rewrites
 * the config for each case, lets `ssh -G` resolve the alias and compares single settings.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ssh_config.h"
#include "support/home_dir.h"
#include "support/temp_dir.h"

extern char** environ;

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The defaults form an acceptable entry, so a row overrides just the value under test and a
// refusal can be put down to it. Designated initializers must follow declaration order, which is
// why message comes last in each row.
struct Refused {
  const char* what;
  std::string alias = "box";
  std::string host = "127.0.0.1";
  std::string user = "ubuntu";
  std::string key = "/home/u/dorvex_halvik";
  std::optional<std::uint16_t> port = 20123;
  const char* message;
};

// A hex escape takes in every hex digit after it, so the next character must not be one: in
// "u\xC2\x85x" the final x ends the escape.
const Refused kRefused[] = {
    {.what = "line break in the alias", .alias = "box\nHost *", .message = "the Host alias contains a line break"},
    {.what = "directive smuggled through the host",
     .host = "127.0.0.1\n    ProxyCommand touch /tmp/x",
     .message = "the host name contains a line break"},
    {.what = "CR in the user", .user = "ubuntu\r", .message = "the user name contains a line break"},
    {.what = "escape in the key path", .key = "/k\x1b[0m", .message = "the key path contains a line break or another control"},
    {.what = "DEL", .user = "u\x7f", .message = "control character"},
    {.what = "next-line character U+0085", .user = "u\xC2\x85x", .message = "control character"},
    {.what = "line separator U+2028", .key = "/k\xE2\x80\xA8x", .message = "control character"},
    {.what = "bytes that are not UTF-8", .user = "u\xFF", .message = "the user name is not valid UTF-8"},
    {.what = "empty alias", .alias = "", .message = "the Host alias is empty"},
    {.what = "empty user", .user = "", .message = "the user name is empty"},
    {.what = "double quote in the key path", .key = "/a \"b\"/k", .message = "the key path contains a double quote"},
    {.what = "double quote in the user", .user = "u\"", .message = "the user name contains a double quote"},
    {.what = "blank in the alias", .alias = "my box", .message = "the Host alias cannot contain white space"},
    {.what = "no-break space after the alias", .alias = "box\xC2\xA0", .message = "cannot contain white space"},
    {.what = "comment sign in the alias", .alias = "#box", .message = "cannot contain white space, quotes"},
    {.what = "single quote in the alias", .alias = "o'box", .message = "cannot contain white space, quotes"},
    {.what = "backslash in the host", .host = "a\\b", .message = "the host name contains a backslash"},
    {.what = "environment expansion in the key path", .key = "${HOME}/k", .message = "the key path contains \"${\""},
    {.what = "port 0", .port = 0, .message = "port 0 is not a valid SSH port"},
};

TEST(SshConfigValues, UnsafeValuesAreRefusedBeforeAnythingIsWritten) {
  for (const Refused& c : kRefused) {
    testing::FakeHome home;
    const fs::path ssh_dir = home.path() / ".ssh";
    Status s = upsert_host_entry(c.alias, c.host, c.port, c.user, c.key);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_NE(s.error().find(c.message), std::string::npos) << c.what << ": " << s.error();
    EXPECT_FALSE(fs::exists(ssh_dir)) << c.what;

    // This round starts with a Host box already present, so a refused update that still wrote
    // would show as changed bytes. The mixed \n and \r\n endings would also expose a rewrite that
    // merely normalised them.
    const std::string mine = "Host box\n  HostName mine.example\r\n";
    write_file(ssh_dir / "config", mine);
    EXPECT_FALSE(upsert_host_entry(c.alias, c.host, c.port, c.user, c.key).ok()) << c.what;
    EXPECT_EQ(read_file(ssh_dir / "config"), mine) << c.what;
  }
}

// Runs a program from an argument vector (no shell) and gives its exit
// status and standard output.
std::pair<int, std::string> run(const std::vector<std::string>& args) {
  // The pointers borrow from args, which must stay alive until the spawn, and args needs at least
  // the program name because argv[0] is looked up on PATH.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  // Close-on-exec keeps the original pipe ends out of the started program. The copy made by
  // adddup2 does not inherit the flag, so standard output is the child's one write end and reading
  // ends once it is closed.
  if (::pipe2(out, O_CLOEXEC) != 0) return {-1, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  // The pipe is drained before waitpid: a child with more output than the pipe holds would block
  // in its write and never exit if it were waited for first.
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(out[0]);
  if (spawned != 0) return {-1, ""};
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal gives -1, the same as a failed spawn, so callers need only compare with 0.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// What `ssh -G` says it would use for the alias, keyword to values.
std::multimap<std::string, std::string> ssh_effective(const std::string& alias, const fs::path& config) {
  // The config is passed with -F because ssh takes the home directory from the user database, not
  // from HOME; it also keeps the system-wide config out of the result.
  auto [status, out] = run({"ssh", "-G", alias, "-F", config.string()});
  std::multimap<std::string, std::string> settings;
  if (status != 0) return settings;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    const size_t blank = line.find(' ');
    // Only the first blank separates, so "identityfile /a/My Profile/k" keeps the value "/a/My
    // Profile/k".
    if (blank != std::string::npos) settings.emplace(line.substr(0, blank), line.substr(blank + 1));
    start = end + 1;
  }
  return settings;
}

std::string only(const std::multimap<std::string, std::string>& m, const std::string& key) {
  // A missing or repeated keyword yields a text such as "<2 values>", which fails the caller's
  // comparison and shows the count in its message.
  if (m.count(key) != 1) return "<" + std::to_string(m.count(key)) + " values>";
  return m.find(key)->second;
}

TEST(SshConfigValues, OpenSshReadsTheWrittenBlockAsIntended) {
  if (run({"ssh", "-V"}).first != 0) GTEST_SKIP() << "no OpenSSH client";
  struct Case {
    const char* what;
    std::string host, user, key, expected_key;
  };
  testing::FakeHome home;
  const std::string profile = (home.path() / "My Profile").string();
  const Case cases[] = {
      {"Windows key path", "127.0.0.1", "ubuntu", "C:\\Users\\u\\dorvex_halvik", "C:/Users/u/dorvex_halvik"},
      {"profile path with a blank", "127.0.0.1", "ubuntu", profile + "/dorvex_halvik", profile + "/dorvex_halvik"},
      {"quote, comment and equals signs", "127.0.0.1", "o'brien", "/k/#1/a=b", "/k/#1/a=b"},
      {"IPv6 zone in the host", "fe80::1%eth0", "ubuntu", "/k", "/k"},
  };
  const fs::path config = home.path() / ".ssh" / "config";
  for (const Case& c : cases) {
    // Starting over removes the box entry of the previous case, and the unrelated Host other lets
    // the last check prove that a neighbouring entry survives the update.
    write_file(config, "Host other\n  User someone\n");
    ASSERT_TRUE(upsert_host_entry("box", c.host, 20123, c.user, c.key).ok()) << c.what;
    const auto box = ssh_effective("box", config);
    if (box.empty()) {
      ADD_FAILURE() << c.what << ": ssh -G failed on\n" << read_file(config);
      continue;
    }
    EXPECT_EQ(only(box, "hostname"), c.host) << c.what;
    EXPECT_EQ(only(box, "port"), "20123") << c.what;
    EXPECT_EQ(only(box, "user"), c.user) << c.what;
    EXPECT_EQ(only(box, "identityfile"), c.expected_key) << c.what;
    EXPECT_EQ(only(box, "identitiesonly"), "yes") << c.what;
    EXPECT_EQ(only(box, "stricthostkeychecking"), "accept-new") << c.what;
    EXPECT_EQ(only(ssh_effective("other", config), "user"), "someone") << c.what;
  }
}

}  // namespace
}  // namespace dorvex
