#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_engine.h"
#include "support/fake_host.h"

namespace dorvex::testing {

// The fake engine as the machine's only docker CLI, answering the probe's
// version query unless a test says otherwise.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest()
      : host_(linux_host_with_engines(fake_engine_program().string(), std::nullopt)) {}

  void engine_answers() { engine_.on(version_query(), {{.out = "4.3.1\n"}}); }
  void engine_down() { engine_.on(version_query(), {{.exit = 1, .err = "Cannot connect to the engine"}}); }

  static std::vector<std::string> version_query() { return {"version", "--format", "{{.Server.Version}}"}; }
  // The calls other than the probe's.
  std::vector<std::vector<std::string>> engine_calls() const {
    std::vector<std::vector<std::string>> out;
    for (auto& a : engine_.call_args()) {
      if (a != version_query() && a != std::vector<std::string>{"--version"}) out.push_back(a);
    }
    return out;
  }

  // The same, with stdin and environment.
  std::vector<FakeCall> engine_call_records() const {
    std::vector<FakeCall> out;
    for (auto& c : engine_.calls()) {
      if (c.args != version_query() && c.args != std::vector<std::string>{"--version"}) out.push_back(c);
    }
    return out;
  }

  FakeEngine engine_;
  platform::ScopedHost host_;
};

}  // namespace dorvex::testing
