/*
 * Decides which names a sandbox may have and takes apart the names of backups. The two rules
 * exclude each other: is_valid_sandbox_name refuses whatever parse_backup_name can read.
 */
#include "docker/names.h"

namespace dorvex {
namespace {

constexpr std::string_view kBackupInfix = "-preheal-";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }


std::string_view without_leading_zeros(std::string_view digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

}  // namespace

bool is_valid_sandbox_name(std::string_view name) {
  return has_sandbox_name_characters(name) && !parse_backup_name(name);
}

bool has_sandbox_name_characters(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (!is_ascii_alnum(name.front())) return false;
  for (char c : name) {
    if (!is_ascii_alnum(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

std::optional<BackupName> parse_backup_name(std::string_view name) {
  // The last infix counts: "a-preheal-1-preheal-2" is the backup of "a-preheal-1" with stamp "2".
  const size_t infix = name.rfind(kBackupInfix);
  if (infix == std::string_view::npos) return std::nullopt;
  const std::string_view sandbox = name.substr(0, infix);
  const std::string_view stamp = name.substr(infix + kBackupInfix.size());
  if (stamp.empty() || stamp.size() > 20) return std::nullopt;
  for (char c : stamp) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  // Only the character rule is asked here, since is_valid_sandbox_name calls this function and
  // would recurse.
  if (!has_sandbox_name_characters(sandbox)) return std::nullopt;
  return BackupName{std::string(sandbox), std::string(stamp)};
}

bool is_later_backup(const BackupName& a, const BackupName& b) {
  const std::string_view x = without_leading_zeros(a.stamp);
  const std::string_view y = without_leading_zeros(b.stamp);
  // Without leading zeros the longer number is the larger, and equal lengths compare as text: "10"
  // is later than "9". No conversion is needed, so a stamp of 20 digits cannot overflow.
  return x.size() != y.size() ? x.size() > y.size() : x > y;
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
  // One suffix goes at a time: "box-1-2" gives "box-1", while "box-" stays whole. "-5" gives an
  // empty text, which callers must expect.
  return text.substr(0, hyphen);
}

}  // namespace dorvex
