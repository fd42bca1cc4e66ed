#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "installer/engine_facts.h"

namespace dorvex::testing {

// Engine facts chosen by the test: the detection, the runtime and the
// labels that successive probes give (the last one repeats). Counts what
// was read.
class ScriptedEngineFacts : public EngineFacts {
 public:
  ScriptedEngineFacts(InstallDetection d, Runtime r, std::vector<std::optional<std::string>> labels = {std::nullopt})
      : detection_(d), runtime_(r), labels_(std::move(labels)) {}

  const InstallDetection& detection() const override {
    std::lock_guard lock(m_);
    ++detection_reads_;
    return detection_;
  }
  Runtime runtime() const override {
    std::lock_guard lock(m_);
    ++detection_reads_;
    return runtime_;
  }
  std::optional<std::string> label() const override {
    std::lock_guard lock(m_);
    const size_t i = std::min(probes_, labels_.size() - 1);
    ++probes_;
    return labels_[i];
  }

  EngineAnswer answer() const override {
    auto l = label();
    return {l, !l && refused};
  }
  bool docker_desktop_startable() const override { return desktop; }

  // Every probe without a label says the socket refused the user.
  bool refused = false;
  bool desktop = true;

  size_t probes() const {
    std::lock_guard lock(m_);
    return probes_;
  }
  int detection_reads() const {
    std::lock_guard lock(m_);
    return detection_reads_;
  }

 private:
  mutable std::mutex m_;
  InstallDetection detection_;
  Runtime runtime_;
  std::vector<std::optional<std::string>> labels_;
  mutable size_t probes_ = 0;
  mutable int detection_reads_ = 0;
};

// A label that first appears at poll `n` (1-based).
inline std::vector<std::optional<std::string>> label_at_poll(size_t n, const std::string& label) {
  std::vector<std::optional<std::string>> out(n - 1, std::nullopt);
  out.push_back(label);
  return out;
}

}  // namespace dorvex::testing
