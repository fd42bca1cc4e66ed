// The update's signature check against `minisign -V` on the same file and
// signature, side by side, and the peak memory of the download and the
// check of a payload of the same size, served over HTTPS on the loopback.
//
// Usage: update_verify_bench [rounds] [MiB]   (defaults: 7 rounds, 200 MiB)

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "bench_common.h"
#include "common/base64.h"
#include "installer/update_install.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/update_feed.h"

using namespace dorvex;

namespace {

std::string random_bytes(size_t n) {
  std::string s(n, '\0');
  std::mt19937_64 rng(42);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// This process's resident peak (VmHWM), in MiB; unlike getrusage's, it
// starts afresh at exec.
double max_rss_mib() {
  const std::string status = bench::read_or_die("/proc/self/status");
  const auto at = status.find("VmHWM:");
  return at == std::string::npos ? 0.0 : std::strtod(status.c_str() + at + 6, nullptr) / 1024.0;
}

AvailableUpdate offered(const std::string& url, const std::string& signature) {
  AvailableUpdate u;
  u.version = *parse_semver("0.1.39");
  u.current_version = *parse_semver("0.1.38");
  u.download_url = url;
  u.signature = signature;
  return u;
}

// Child mode: download and check once, print the peak memory above the
// process's own before the download, in MiB.
int download_and_verify(const std::string& url, const std::string& ca, const std::string& pubkey,
                        const std::string& signature) {
  const double before = max_rss_mib();
  testing::TestPki pki{ca, {}, {}};
  auto t = testing::test_updater({}, pki, pubkey);
  const auto update = offered(url, signature);
  auto bytes = download_update(*make_https_client(t.updater.https), t.updater.https, update);
  if (!bytes) {
    std::cerr << bytes.error() << "\n";
    return 1;
  }
  if (auto ok = verify_update(t.updater, update, *bytes); !ok) {
    std::cerr << ok.error() << "\n";
    return 1;
  }
  std::printf("%.1f %.1f\n", before, max_rss_mib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--child") return download_and_verify(argv[2], argv[3], argv[4], argv[5]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;

  testing::TempDir dir("bench-update");
  const auto payload_path = dir / "payload.deb";
  const std::string payload = random_bytes(mib << 20);
  testing::write_file(payload_path, payload);
  const auto keys = testing::make_minisign_keys(dir.path());
  const std::string signature = testing::minisign_sign(keys, payload_path);
  testing::write_file(dir / "payload.deb.sig", *base64_decode(signature));
  auto t = testing::test_updater({}, testing::TestPki{}, keys.configured());
  const auto update = offered("https://unused/", signature);

  ProcessSpec minisign;
  minisign.program = "minisign";
  minisign.args = {"-V", "-q", "-p", keys.public_key.string(), "-m", payload_path.string(), "-x",
                   (dir / "payload.deb.sig").string()};
  bool all_ok = true;
  const auto times = bench::side_by_side(
      rounds, [&] { all_ok &= verify_update(t.updater, update, payload).ok(); },
      [&] {
        const auto r = run_process(minisign, {});
        all_ok &= r && r.output().success();
      });
  if (!all_ok) {
    std::cerr << "a verification failed\n";
    return 1;
  }
  std::printf("verify %zu MiB: program %.0f ms, minisign -V %.0f ms, ratio %.2f\n", mib, times.a_ms, times.b_ms,
              times.a_ms / times.b_ms);

  // The download and check in a process of their own, from a server in this one.
  const auto pki = testing::make_test_pki(dir.path());
  testing::HttpsServer server(pki);
  testing::Route route;
  route.body = payload;
  server.route("/payload.deb", route);
  ProcessSpec child;
  child.program = "/proc/self/exe";
  child.args = {"--child", server.url("/payload.deb"), pki.ca_cert.string(), keys.configured(), signature};
  const auto r = run_process(child, {});
  if (!r || !r.output().success()) {
    std::cerr << "download: " << (r ? r.output().err : r.error().message) << "\n";
    return 1;
  }
  double before = 0, peak = 0;
  std::sscanf(r.output().out.c_str(), "%lf %lf", &before, &peak);
  std::printf("download + verify %zu MiB: peak RSS %.1f MiB (%.1f before the download), above it %.1f MiB = %.3f "
              "of the payload\n",
              mib, peak, before, peak - before, (peak - before) / static_cast<double>(mib));
  return 0;
}
