/*
 * Pins how a program and its arguments become one Windows command line: the quoting of a single
 * argument, the joined line, and the input for which there is no line. The functions work on
 * strings alone, so nothing is started.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace dorvex::platform {
namespace {

TEST(WindowsCommandLine, QuotesEachArgumentSoTheRuntimeReadsItBack) {
  struct Case {
    std::string arg, quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"new\nline", "\"new\nline\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      // Backslashes are literal unless a quote follows them.
      {"C:\\Program Files\\Docker", "\"C:\\Program Files\\Docker\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"ends\\\\ ", "\"ends\\\\ \""},
      {"a\\b c\\\\", "\"a\\b c\\\\\\\\\""},
      {"%PATH%", "%PATH%"},
      {"--format={{.Names}}\t{{.State}}", "\"--format={{.Names}}\t{{.State}}\""},
      {"ünïcode", "ünïcode"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
}

TEST(WindowsCommandLine, JoinsTheProgramAndArgumentsWithBlanks) {
  EXPECT_EQ(windows_command_line("C:\\Program Files\\RedHat\\Podman\\podman.exe", {"ps", "-a", "", "x y"}),
            "\"C:\\Program Files\\RedHat\\Podman\\podman.exe\" ps -a \"\" \"x y\"");
  EXPECT_EQ(windows_command_line("where", {}), "where");
}

TEST(WindowsCommandLine, ANulCharacterCannotBeCarried) {
  // The explicit length 3 keeps the NUL in the string; from the literal alone it would end after
  // "a".
  EXPECT_EQ(windows_command_line("prog", {std::string("a\0b", 3)}), std::nullopt);
  EXPECT_EQ(windows_command_line(std::string("p\0", 2), {}), std::nullopt);
}

}  // namespace
}  // namespace dorvex::platform
