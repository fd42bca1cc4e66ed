#include "platform/process.h"

#include <thread>

namespace dorvex {

void ProcessSpec::set_env(std::string name, std::string value) {
  for (auto& [k, v] : env) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  env.emplace_back(std::move(name), std::move(value));
}

const std::string* ProcessSpec::env_value(const std::string& name) const {
  const std::string* found = nullptr;
  for (const auto& [k, v] : env) {
    if (k == name) found = &v;
  }
  return found;
}

std::string output_too_large_text(const char* stream, std::size_t limit) {
  return std::string("the command's ") + stream + " passed " + std::to_string(limit) +
         " bytes; it was stopped";
}

PipeResults run_engine_pipe(const EngineCommand& writer, const EngineCommand& reader) {
  std::intptr_t read_end = -1;
  std::intptr_t write_end = -1;
  if (Status s = make_child_pipe(read_end, write_end); !s) {
    return {RunError{RunFailure::Start, s.error()}, RunError{RunFailure::Start, s.error()}};
  }
  RunOptions to_pipe;
  to_pipe.stdout_to = write_end;
  RunOptions from_pipe;
  from_pipe.stdin_from = read_end;
  // Each run closes its end once its child holds it: the reader sees the end
  // of its input when the writer exits, the writer a broken pipe when the
  // reader does.
  std::atomic<bool> reader_failed{false};
  to_pipe.stop = &reader_failed;
  RunResult written{RunError{RunFailure::Start, {}}};
  std::thread writing([&] { written = run_engine_command(writer, to_pipe); });
  RunResult read = run_engine_command(reader, from_pipe);
  if (!read || !read.output().success()) reader_failed = true;
  writing.join();
  return {std::move(written), std::move(read)};
}

}  // namespace dorvex
