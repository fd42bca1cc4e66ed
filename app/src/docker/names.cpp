#include "docker/names.h"

namespace dorvex {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_valid_sandbox_name(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (!is_ascii_alnum(name.front())) return false;
  for (char c : name) {
    if (!is_ascii_alnum(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string sandbox_gone_message(std::string_view name) {
  return "Sandbox \"" + std::string(name) + "\" không còn tồn tại.";
}

std::string_view strip_numeric_suffix(std::string_view text) {
  const size_t hyphen = text.rfind('-');
  if (hyphen == std::string_view::npos) return text;
  const std::string_view digits = text.substr(hyphen + 1);
  if (digits.empty()) return text;
  for (char c : digits) {
    if (c < '0' || c > '9') return text;
  }
  return text.substr(0, hyphen);
}

}  // namespace dorvex
