/*
 * Scripts the fake engine through a temporary folder: the rules and the default reply are kept as
 * one JSON document, and each change writes it out whole to scenario.json, so a test may add rules
 * between calls. What the engine was asked is read back from calls.jsonl. FAKE_ENGINE_DIR is
 * shared by the whole process, so objects whose lives overlap must end in reverse order of
 * creation for the outer value to come back.
 */
#include "support/fake_engine.h"

#include <cstdlib>
#include <fstream>
#include <map>

#include "common/text.h"
#include "docker/listing.h"
#include "docker/recent_answers.h"

namespace dorvex::testing {

std::filesystem::path fake_engine_program() { return FAKE_ENGINE_PROGRAM; }

nlohmann::json FakeReply::to_json() const {
  nlohmann::json reply = {{"exit", exit}, {"stdout", out}, {"stderr", err}, {"delay_ms", delay_ms},
                          {"repeat", repeat}, {"read_stdin", read_stdin}, {"wait_for", wait_for}, {"pass", pass}};
  // Bytes that JSON text cannot carry (console output in a code page).
  if (!text::is_valid_utf8(out)) {
    // Two hex digits a byte: 0xE9 becomes "e9", from 14 and then 9. The raw text must leave the
    // reply, as dump() throws on invalid UTF-8.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : out) {
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    reply.erase("stdout");
    reply["stdout_hex"] = hex;
  }
  return reply;
}

FakeEngine::FakeEngine() : program_(fake_engine_program()) {
  scenario_ = {{"rules", nlohmann::json::array()}, {"default", FakeReply{}.to_json()}};
  // Stays empty when the variable was unset, so that the destructor can tell unset from set to an
  // empty value.
  if (const char* prev = std::getenv("FAKE_ENGINE_DIR")) previous_dir_ = prev;
  ::setenv("FAKE_ENGINE_DIR", dir_.path().string().c_str(), 1);
  save();
}

// The signal is a file of that name beside the scenario, so the name must suit a file and differ
// from the files kept there. Nothing here removes it.
void FakeEngine::release(const std::string& name) const {
  std::ofstream(dir_.path() / name).put('\n');
}

FakeEngine::~FakeEngine() {
  if (previous_dir_) {
    ::setenv("FAKE_ENGINE_DIR", previous_dir_->c_str(), 1);
  } else {
    ::unsetenv("FAKE_ENGINE_DIR");
  }
}

namespace {
nlohmann::json replies_json(const std::vector<FakeReply>& replies) {
  auto out = nlohmann::json::array();
  for (const auto& r : replies) out.push_back(r.to_json());
  return out;
}
}  // namespace

FakeEngine& FakeEngine::on(std::vector<std::string> args, std::vector<FakeReply> replies) {
  scenario_["rules"].push_back({{"args", args}, {"replies", replies_json(replies)}});
  save();
  return *this;
}

FakeEngine& FakeEngine::on_prefix(std::vector<std::string> prefix, std::vector<FakeReply> replies) {
  scenario_["rules"].push_back({{"args_prefix", prefix}, {"replies", replies_json(replies)}});
  save();
  return *this;
}

FakeEngine& FakeEngine::otherwise(FakeReply reply) {
  scenario_["default"] = reply.to_json();
  save();
  return *this;
}

FakeEngine& FakeEngine::with_world(const nlohmann::json& world) {
  std::ofstream(dir_.path() / "world.json", std::ios::trunc) << world.dump(2);
  scenario_["world"] = true;
  save();
  return *this;
}

nlohmann::json FakeEngine::world() const {
  std::ifstream f(dir_.path() / "world.json");
  return nlohmann::json::parse(f);
}

void FakeEngine::save() const {
  std::ofstream f(dir_.path() / "scenario.json", std::ios::trunc);
  f << scenario_.dump(2);
  // The program keeps some answers for a moment; a new script is a new
  // engine, whose answers nothing kept may stand in for.
  forget_recent_answers();
  forget_sandbox_sizes();
}

std::vector<FakeCall> FakeEngine::calls() const {
  std::vector<FakeCall> out;
  // Process id to index in `out`; an index stays good when the vector grows. If an id comes again,
  // the newer call takes it over.
  std::map<int, size_t> by_pid;
  std::ifstream log(dir_.path() / "calls.jsonl");
  std::string line;
  while (std::getline(log, line)) {
    if (line.empty()) continue;
    const auto j = nlohmann::json::parse(line);
    if (j.contains("stdin_of")) {
      const auto it = by_pid.find(j["stdin_of"].get<int>());
      // Stdin is logged on a line of its own, after its call; one with no earlier call is dropped.
      if (it != by_pid.end()) out[it->second].stdin_data = j["stdin"].get<std::string>();
      continue;
    }
    by_pid[j["pid"].get<int>()] = out.size();
    out.push_back({j["args"].get<std::vector<std::string>>(), j["env"], {}});
  }
  return out;
}

std::vector<std::vector<std::string>> FakeEngine::call_args() const {
  std::vector<std::vector<std::string>> out;
  for (auto& c : calls()) out.push_back(c.args);
  return out;
}

}  // namespace dorvex::testing
