/*
 * Checks the steps between a fetched feed and a started installer as plain functions, with no
 * network: filling an endpoint, reading a manifest, finding the entry for a platform, telling the
 * installer kind from its bytes, and building the installer's arguments and folder name. kLinux is
 * the one shared value, and its platform_keys() feed the entry lookup.
 */
#include "installer/update_manifest.h"

#include <gtest/gtest.h>

#include "installer/installer_kind.h"
#include "installer/update_check.h"
#include "installer/update_install.h"

namespace dorvex {
namespace {

using Json = nlohmann::json;

const UpdateTarget kLinux{"linux", "x86_64", "deb"};

TEST(UpdateEndpoint, FillsEveryPlaceholderInBothForms) {
  EXPECT_EQ(fill_endpoint("https://u.example/dorvex-halvik-sandbox/{{target}}-{{arch}}/latest-v2.json", "0.1.38",
                          kLinux),
            "https://u.example/dorvex-halvik-sandbox/linux-x86_64/latest-v2.json");
  // %7B%7B and %7D%7D are the percent-encoded braces, accepted as well as the plain ones and even
  // in the same address. {{arch}} stands twice to show that a placeholder is replaced at each
  // occurrence.
  EXPECT_EQ(fill_endpoint("https://u.example/%7B%7Btarget%7D%7D/{{current_version}}/{{bundle_type}}/"
                          "%7B%7Bcurrent_version%7D%7D?a={{arch}}&b={{arch}}",
                          "0.1.38", kLinux),
            "https://u.example/linux/0.1.38/deb/0.1.38?a=x86_64&b=x86_64");
  // The order matters: the lookup prefers the keys at the front, so the one with the bundle type
  // beats the general one.
  EXPECT_EQ(kLinux.platform_keys(), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
}

TEST(UpdateEndpoint, ChecksUrls) {
  for (const char* good : {"https://h/p", "https://127.0.0.1:8443/x.json", "https://[::1]:1/x", "https://u@h"}) {
    EXPECT_TRUE(check_url(good)) << good;
  }
  for (const char* bad : {"", "/relative", "https://", "https:///path", "https://h:99999/", "https://h/a b",
                          "1http://h"}) {
    EXPECT_FALSE(check_url(bad)) << bad;
  }
}

TEST(ReleaseManifest, ReadsFlatAndPlatformForms) {
  auto flat = read_release_manifest(Json::parse(
      R"({"version":"v0.1.39","notes":"n","pub_date":"2026-12-01T10:00:00Z","url":"https://h/f","signature":"c2ln","x":1})"));
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(flat->version.to_string(), "0.1.39");
  // The flat form has no platform table, so the lookup below gives back the top-level address and
  // signature.
  EXPECT_FALSE(flat->platforms);
  auto entry = find_platform_entry(*flat, kLinux.platform_keys());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->url, "https://h/f");

  // `name` is read when `version` is absent, and both leading v's are dropped, not just one.
  auto by_name = read_release_manifest(Json::parse(R"({"name":"vv1.2.3-rc.1+b7","url":"https://h/f","signature":"s"})"));
  ASSERT_TRUE(by_name) << by_name.error();
  EXPECT_EQ(by_name->version.to_string(), "1.2.3-rc.1+b7");

  // With a platform table the top-level `url` is not read: "not used" is no address and would
  // otherwise be refused.
  const Json both = Json::parse(R"({"version":"0.1.39","platforms":{
      "linux-x86_64":{"url":"https://h/generic","signature":"g"},
      "linux-x86_64-deb":{"url":"https://h/deb","signature":"d","extra":true}},
      "url":"not used"})");
  auto m = read_release_manifest(both);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(find_platform_entry(*m, kLinux.platform_keys())->url, "https://h/deb");

  auto fallback = read_release_manifest(
      Json::parse(R"({"version":"0.1.39","platforms":{"linux-x86_64":{"url":"https://h/generic","signature":"g"}}})"));
  ASSERT_TRUE(fallback);
  EXPECT_EQ(find_platform_entry(*fallback, kLinux.platform_keys())->url, "https://h/generic");

  auto neither = read_release_manifest(
      Json::parse(R"({"version":"0.1.39","platforms":{"windows-x86_64":{"url":"https://h/w","signature":"w"}}})"));
  ASSERT_TRUE(neither);
  const auto missing = find_platform_entry(*neither, kLinux.platform_keys());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
}

TEST(ReleaseManifest, RefusesWithTheFeedTexts) {
  struct Case {
    const char* body;
    const char* error;  // the whole text, or its start when it ends with "..."
  };
  // Each body is valid JSON, so the error comes from the manifest reader and not the parser.
  // Errors inside a platform entry name its key. 2026-02-30 has the right shape but is no real
  // date.
  const Case cases[] = {
      {R"({"version":"0.1.39","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.1.39","url":"https://h/f"})", "the `signature` field was not set on the updater response"},
      {R"({"url":"https://h/f","signature":"s"})", "missing field `version`"},
      {R"({"version":39,"url":"https://h/f","signature":"s"})", "invalid type: integer `39`, expected a string"},
      {R"({"version":"0.1","url":"https://h/f","signature":"s"})", "invalid semantic version: \"0.1\""},
      {R"({"version":"0.1.39","pub_date":"yesterday","url":"https://h/f","signature":"s"})",
       "invalid value for `pub_date`: ..."},
      {R"({"version":"0.1.39","pub_date":"2026-02-30T10:00:00Z","url":"https://h/f","signature":"s"})",
       "invalid value for `pub_date`: ..."},
      {R"({"version":"0.1.39","url":"no url","signature":"s"})", "invalid value for `url`: ..."},
      {R"({"version":"0.1.39","platforms":{"linux-x86_64":{"signature":"s"}}})", "platform `linux-x86_64`: missing field `url`"},
      {R"({"version":"0.1.39","platforms":{"linux-x86_64":{"url":"https://h/f"}}})",
       "platform `linux-x86_64`: missing field `signature`"},
      {R"([1])", "invalid type: sequence, expected a release manifest object"},
  };
  for (const auto& c : cases) {
    auto m = read_release_manifest(Json::parse(c.body));
    ASSERT_FALSE(m) << c.body;
    const std::string want = c.error;
    if (want.ends_with("...")) {
      EXPECT_TRUE(m.error().starts_with(want.substr(0, want.size() - 3))) << c.body << ": " << m.error();
      EXPECT_GT(m.error().size(), want.size() - 3) << "the reason is missing: " << c.body;
    } else {
      EXPECT_EQ(m.error(), want) << c.body;
    }
  }
}

TEST(ReleaseManifest, Rfc3339Dates) {
  // Allowed beyond the usual form: lower-case t and z, a space for the T, a leap second of 60,
  // fractions and numeric offsets. 2024 is a leap year.
  for (const char* good : {"2026-12-01T10:00:00Z", "2024-02-29t23:59:60z", "2026-12-01 10:00:00.123456+07:00",
                           "2026-01-01T00:00:00-00:30"}) {
    EXPECT_TRUE(check_rfc3339(good)) << good;
  }
  // 2025 is no leap year, hour 24 is out of range, a point needs digits after it, and an offset
  // needs its colon.
  for (const char* bad : {"", "2026-12-01", "2026-12-01T10:00:00", "2026-13-01T10:00:00Z", "2025-02-29T10:00:00Z",
                          "2026-12-01T24:00:00Z", "2026-12-01T10:00:00.Z", "2026-12-01T10:00:00+0700",
                          "2026-12-01T10:00:00Z ", "26-12-01T10:00:00Z"}) {
    EXPECT_FALSE(check_rfc3339(bad)) << bad;
  }
}

TEST(InstallerKind, ByMagicBytes) {
  struct Case {
    std::string bytes;
    InstallerKind kind;
  };
  // The near misses show how much is needed: 7 of the 8 MSI bytes are not enough, and an ar
  // archive without the debian-binary member is no package. PK00 in front of a ZIP header is
  // skipped, but the header after it must be complete.
  const Case cases[] = {
      {"MZ\x90", InstallerKind::Nsis},
      {"MZ", InstallerKind::Nsis},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), InstallerKind::Msi},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), InstallerKind::None},
      {std::string("PK\x03\x04rest", 8), InstallerKind::Zip},
      {std::string("PK\x05\x06", 4), InstallerKind::Zip},
      {std::string("PK\x07\x08", 4), InstallerKind::Zip},
      {std::string("PK00PK\x03\x04", 8), InstallerKind::Zip},
      {std::string("PK00PK\x03", 7), InstallerKind::None},
      {"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n", InstallerKind::Deb},
      {"!<arch>\nother", InstallerKind::None},
      {"<!DOCTYPE html><html>", InstallerKind::None},
      {"M", InstallerKind::None},
      {"", InstallerKind::None},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_kind(c.bytes), c.kind) << c.bytes;
}

TEST(InstallerArguments, NsisAndMsiExactly) {
  EXPECT_EQ(nsis_arguments({}, {}), (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
  // The first list follows /ARGS, quoted where needed: double quotes around a space, single quotes
  // around text that holds double quotes, "" for an empty one. The second list comes last, as it
  // is.
  EXPECT_EQ(nsis_arguments({"--flag", "two words", "say \"hi\"", ""}, {"/S"}),
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--flag", "\"two words\"", "'say \"hi\"'",
                                      "\"\"", "/S"}));
  EXPECT_EQ(msi_arguments("C:\\Temp\\x\\a.msi", {}, {}),
            (std::vector<std::string>{"/i", "C:\\Temp\\x\\a.msi", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                                      "LAUNCHAPPARGS=\"\""}));
  // Here the second list goes before the properties. The first list forms one quoted value with
  // inner quotes doubled: --x "two words" becomes "--x ""two words""".
  EXPECT_EQ(msi_arguments("a.msi", {"--x", "two words"}, {"/l*v", "log.txt"}),
            (std::vector<std::string>{"/i", "a.msi", "/passive", "/promptrestart", "/l*v", "log.txt",
                                      "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"--x \"\"two words\"\"\""}));
  // Without a Windows folder the bare name is left for the system to find.
  EXPECT_EQ(msiexec_program(std::string("C:\\Windows")), "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msiexec_program(std::nullopt), "msiexec.exe");
}

TEST(UpdateFolder, NamedFromTheParsedVersion) {
  auto v = parse_semver("0.1.39-rc.1");
  ASSERT_TRUE(v);
  // Spaces turn into hyphens, while the dots and the pre-release part of the version stay.
  EXPECT_EQ(update_folder_prefix("Dorvex Halvik Sandbox", *v), "Dorvex-Halvik-Sandbox-0.1.39-rc.1-");
}

}  // namespace
}  // namespace dorvex
