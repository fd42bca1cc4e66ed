#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace dorvex::testing {

// Path of the built fake engine program.
std::filesystem::path fake_engine_program();

struct FakeReply {
  int exit = 0;
  std::string out;
  std::string err;
  int delay_ms = 0;
  int repeat = 1;
  bool read_stdin = true;
  // Held until release(wait_for) is called (at most a minute).
  std::string wait_for;
  nlohmann::json to_json() const;
};

struct FakeCall {
  std::vector<std::string> args;
  nlohmann::json env;
  std::string stdin_data;
};

// One scripted engine: a folder with the scenario and the call log, and
// FAKE_ENGINE_DIR pointing at it while the object lives.
class FakeEngine {
 public:
  FakeEngine();
  ~FakeEngine();

  // Replies, in turn, for calls with exactly these arguments. A rule added
  // later wins over an earlier one that also matches.
  FakeEngine& on(std::vector<std::string> args, std::vector<FakeReply> replies);
  // Replies for calls whose arguments begin with these.
  FakeEngine& on_prefix(std::vector<std::string> prefix, std::vector<FakeReply> replies);
  FakeEngine& otherwise(FakeReply reply);

  // Lets the calls held on `name` go on.
  void release(const std::string& name) const;

  std::vector<FakeCall> calls() const;
  std::vector<std::vector<std::string>> call_args() const;
  const std::filesystem::path& program() const { return program_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  void save() const;

  TempDir dir_{"fake-engine"};
  std::filesystem::path program_;
  nlohmann::json scenario_;
  std::optional<std::string> previous_dir_;
};

}  // namespace dorvex::testing
