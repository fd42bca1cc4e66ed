/*
 * Asks dpkg-deb what a package file says it is, then decides whether that package may replace the
 * running program. check_package chains the two halves: an error from reading ends it, otherwise
 * the fields go on to the rules. The rules run from name to version syntax, then the offered
 * version, then the running one, and the first that fails supplies the refusal text.
 */
#include "installer/package_fields.h"

#include <chrono>

#include "common/text.h"
#include "installer/exit_status.h"
#include "platform/process.h"

namespace dorvex {
namespace {

constexpr const char* kDpkgDeb = "/usr/bin/dpkg-deb";
constexpr auto kDpkgDebDeadline = std::chrono::minutes(2);

}  // namespace

Result<PackageFields> read_package_fields(const std::filesystem::path& package) {
  ProcessSpec spec;
  spec.program = kDpkgDeb;
  // One field a call: with several, dpkg-deb prints nothing for a missing one.
  PackageFields fields;
  for (auto [field, out] : {std::pair{"Package", &fields.name}, std::pair{"Version", &fields.version}}) {
    spec.args = {"--field", package.string(), field};
    RunOptions options;
    options.deadline = kDpkgDebDeadline;
    const RunResult r = run_process(spec, options);
    if (!r) return fail("dpkg-deb: " + r.error().message);
    // A missing field arrives here as empty text with a successful exit. It is caught later: an
    // empty name differs from kPackageName, and an empty version does not parse.
    if (!r.output().success()) return fail(exited_with_text("dpkg-deb", r.output()));
    *out = std::string(text::trim(text::decode_utf8_lossy(r.output().out)));
  }
  return fields;
}

Status check_package_fields(const PackageFields& fields, const std::optional<Semver>& offered, const Semver& running) {
  const std::string refused = "the update is refused: ";
  if (fields.name != kPackageName) {
    return fail(refused + "the package is \"" + fields.name + "\", not " + kPackageName);
  }
  auto version = parse_semver(fields.version);
  if (!version) return fail(refused + "the package's version \"" + fields.version + "\" is not a semantic version");
  if (offered && !(*version == *offered)) {
    return fail(refused + "the package holds version " + version->to_string() + ", not the offered " +
                offered->to_string());
  }
  // Matching the offered version is not enough, since an offer could itself be old. With 1.4.0
  // running, both 1.4.0 and 1.4.0-rc.1 are refused, while 1.4.1 passes.
  if (!(*version > running)) {
    return fail(refused + "the package's version " + version->to_string() + " is not newer than the running " +
                running.to_string());
  }
  return {};
}

Status check_package(const std::filesystem::path& package, const std::optional<Semver>& offered,
                     const Semver& running) {
  auto fields = read_package_fields(package);
  if (!fields) return std::move(fields).take_error();
  return check_package_fields(*fields, offered, running);
}

}  // namespace dorvex
