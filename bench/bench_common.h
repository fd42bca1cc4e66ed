#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace dorvex::bench {

// Runs `a` and `b` alternately `rounds` times and gives the median time of
// each, so that drift in the machine's load hits both alike.
struct Pair {
  double a_ms;
  double b_ms;
};
Pair side_by_side(int rounds, const std::function<void()>& a, const std::function<void()>& b);

// Wall time and CPU time of one call: this process's and that of the
// children it started and reaped meanwhile (the engine commands).
struct Cost {
  double wall_ms = 0;
  double cpu_ms = 0;
  double own_cpu_ms = 0;  // of it, this process's own (all its threads)
};
Cost measure(const std::function<void()>& f);

// Peak resident memory of this process, in MiB.
double peak_rss_mib();

// The file's bytes; aborts the benchmark when it cannot be read.
std::string read_or_die(const std::string& path);

// Runs Podman's CLI through the process layer, outcome ignored: the raw
// side of a comparison.
void raw_podman(const std::vector<std::string>& args);

// Runs the engine CLI; aborts the benchmark when it fails.
std::string engine_or_die(const std::vector<std::string>& args);

}  // namespace dorvex::bench
