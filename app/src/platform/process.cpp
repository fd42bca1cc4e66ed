#include "platform/process.h"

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

}  // namespace dorvex
