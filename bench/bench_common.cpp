/*
 * Measures wall time, CPU time and peak memory for the benchmarks and runs the engine commands
 * they compare with. Timings use the steady clock, so a change of the system time cannot distort
 * them. CPU time comes from getrusage as running totals, so a cost is the difference of two
 * readings. The helpers that must succeed print the cause and exit with status 1.
 */
#include "bench_common.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/fs.h"
#include "platform/process.h"

namespace dorvex::bench {
namespace {

double cpu_ms_of(int who) {
  rusage u{};
  getrusage(who, &u);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// The children's total covers only processes already waited for, so a command still running adds
// nothing yet.
double cpu_now_ms() { return cpu_ms_of(RUSAGE_SELF) + cpu_ms_of(RUSAGE_CHILDREN); }

// Takes a copy, so sorting leaves the caller's samples in order. It needs at least one sample;
// with four it returns the third smallest, not a mean.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double time_ms(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

Pair side_by_side(int rounds, const std::function<void()>& a, const std::function<void()>& b) {
  std::vector<double> ta, tb;
  a();  // warm both paths up
  b();
  for (int i = 0; i < rounds; ++i) {
    ta.push_back(time_ms(a));
    tb.push_back(time_ms(b));
  }
  return {median(ta), median(tb)};
}

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux reports ru_maxrss in KiB, so 204800 becomes 200 MiB.
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void raw_podman(const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.program = "/usr/bin/podman";
  spec.args = args;
  (void)run_process(spec, {});
}

std::string engine_or_die(const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.program = "podman";
  spec.args = args;
  const RunResult r = run_process(spec, {});
  if (!r || !r.output().success()) {
    std::cerr << "podman";
    for (const auto& a : args) std::cerr << " " << a;
    std::cerr << " failed: " << (r ? r.output().err : r.error().message) << "\n";
    std::exit(1);
  }
  return r.output().out;
}

std::string read_or_die(const std::string& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) {
    std::cerr << path << ": " << bytes.error() << "\n";
    std::exit(1);
  }
  return *bytes;
}

Cost measure(const std::function<void()>& f) {
  // The CPU totals are read before the clock starts, and the braces below evaluate left to right,
  // so wall time is taken before the closing getrusage calls.
  const double cpu0 = cpu_now_ms();
  const double own0 = cpu_ms_of(RUSAGE_SELF);
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
          cpu_now_ms() - cpu0, cpu_ms_of(RUSAGE_SELF) - own0};
}

}  // namespace dorvex::bench
