#include "ssh_config_layout.h"

#include <set>

#include "common/text.h"

namespace dorvex::ssh_layout {
namespace {

// A line of the file: its bytes with the line break, and its text without.
struct Line {
  std::string_view whole;
  std::string_view text;
};

std::vector<Line> lines_of(std::string_view s) {
  std::vector<Line> out;
  size_t start = 0;
  while (start < s.size()) {
    const size_t nl = s.find('\n', start);
    const size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    std::string_view text = s.substr(start, (nl == std::string_view::npos ? s.size() : nl) - start);
    if (nl != std::string_view::npos && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    out.push_back({s.substr(start, end - start), text});
    start = end;
  }
  return out;
}

std::string_view skip_leading_space(std::string_view s) {
  const std::string_view t = text::trim(s);
  if (t.empty()) return {};
  return s.substr(static_cast<size_t>(t.data() - s.data()));
}

// The alias of a Host line as the program writes it: "Host", one blank, the
// alias (leading white space allowed).
std::optional<std::string_view> program_host_alias(std::string_view line) {
  constexpr std::string_view kHost = "Host ";
  const std::string_view rest = skip_leading_space(line);
  if (rest.substr(0, kHost.size()) != kHost) return std::nullopt;
  const std::string_view alias = text::trim(rest.substr(kHost.size()));
  if (alias.empty()) return std::nullopt;
  return alias;
}

// Where ssh starts a new section: Host or Match in any case, then a blank,
// a tab or '='. Gives whether it is a Host line and the rest of the line.
struct Section {
  bool host = false;
  std::string_view rest;
};

std::optional<Section> section_of(std::string_view line) {
  const std::string_view rest = skip_leading_space(line);
  for (std::string_view keyword : {std::string_view("host"), std::string_view("match")}) {
    if (rest.size() > keyword.size() && text::iequals_ascii(rest.substr(0, keyword.size()), keyword)) {
      const char next = rest[keyword.size()];
      if (next == ' ' || next == '\t' || next == '=') return Section{keyword == "host", rest.substr(keyword.size())};
    }
  }
  return std::nullopt;
}

bool is_mark(const Line& line, std::string_view mark) { return text::trim(line.text) == mark; }

// The lines of a block that earlier versions wrote, after its Host line:
// HostName, Port (when given), User, IdentityFile, and two fixed lines,
// each indented by four blanks; blank lines may follow.
bool is_earlier_block(const std::vector<Line>& lines, size_t from, size_t to) {
  size_t i = from;
  auto value_line = [&](std::string_view keyword) {
    if (i >= to) return false;
    const std::string prefix = "    " + std::string(keyword) + " ";
    const std::string_view t = lines[i].text;
    if (t.substr(0, prefix.size()) != prefix || text::trim(t.substr(prefix.size())).empty()) return false;
    ++i;
    return true;
  };
  auto fixed_line = [&](std::string_view expected) {
    if (i >= to || lines[i].text != expected) return false;
    ++i;
    return true;
  };
  if (!value_line("HostName")) return false;
  (void)value_line("Port");
  if (!value_line("User") || !value_line("IdentityFile")) return false;
  if (!fixed_line("    IdentitiesOnly yes") || !fixed_line("    StrictHostKeyChecking accept-new")) return false;
  for (; i < to; ++i) {
    if (!text::trim(lines[i].text).empty()) return false;
  }
  return true;
}

// Which of the program's settings a line is in the program's own form (four
// blanks, then a fixed line or a keyword of a value and a value): its
// keyword, or none.
std::optional<std::string_view> program_setting(std::string_view line) {
  constexpr std::string_view kIndent = "    ";
  if (line.substr(0, kIndent.size()) != kIndent) return std::nullopt;
  const std::string_view rest = line.substr(kIndent.size());
  for (std::string_view fixed : kFixedLines) {
    if (rest == fixed) return fixed.substr(0, fixed.find(' '));
  }
  for (std::string_view keyword : kValueKeywords) {
    if (rest.size() > keyword.size() && rest.substr(0, keyword.size()) == keyword && rest[keyword.size()] == ' ' &&
        !text::trim(rest.substr(keyword.size())).empty()) {
      return keyword;
    }
  }
  return std::nullopt;
}

// The lines of a block that are not the program's: the mark and the first
// line of each of its settings are; blank lines around the rest are no one's.
std::string user_lines_of(const std::vector<Line>& lines, size_t from, size_t to) {
  std::set<std::string_view> seen;
  std::vector<const Line*> kept;
  for (size_t i = from; i < to; ++i) {
    if (is_mark(lines[i], kBlockMark)) continue;
    if (const auto keyword = program_setting(lines[i].text); keyword && seen.insert(*keyword).second) continue;
    kept.push_back(&lines[i]);
  }
  auto blank = [](const Line* l) { return text::trim(l->text).empty(); };
  size_t first = 0;
  size_t last = kept.size();
  while (first < last && blank(kept[first])) ++first;
  while (last > first && blank(kept[last - 1])) --last;
  std::string out;
  for (size_t i = first; i < last; ++i) out.append(kept[i]->whole);
  return out;
}

// A block of a claimed alias that names the claim's key, however the user
// changed it otherwise.
bool is_claimed_block(std::span<const Claim> claims, std::string_view alias, const std::vector<Line>& lines,
                      size_t from, size_t to) {
  for (const Claim& claim : claims) {
    if (claim.alias != alias) continue;
    const std::string identity = "IdentityFile " + std::string(claim.key);
    for (size_t i = from; i < to; ++i) {
      if (text::trim(lines[i].text) == identity) return true;
    }
  }
  return false;
}

std::optional<std::uint16_t> port_line(const std::vector<Line>& lines, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    const std::string_view t = skip_leading_space(lines[i].text);
    std::uint16_t port = 0;
    if (t.substr(0, 5) == "Port " && text::parse_u16(text::trim(t.substr(5)), port)) return port;
  }
  return std::nullopt;
}

}  // namespace

Layout read_layout(std::string_view text, std::span<const Claim> claims) {
  const std::vector<Line> lines = lines_of(text);
  Layout layout;
  for (size_t i = 0; i < lines.size();) {
    const auto alias = program_host_alias(lines[i].text);
    if (alias && *alias == "*" && i + 1 < lines.size() && is_mark(lines[i + 1], kEndMark)) {
      i += 2;
      continue;
    }
    size_t end = i + 1;
    while (alias && end < lines.size() && !section_of(lines[end].text)) ++end;
    const bool marked = alias && i + 1 < end && is_mark(lines[i + 1], kBlockMark);
    if (!alias || (!marked && !is_earlier_block(lines, i + 1, end) && !is_claimed_block(claims, *alias, lines, i + 1, end))) {
      layout.user_text.append(lines[i].whole);
      ++i;
      continue;
    }
    ProgramBlock block{std::string(*alias), port_line(lines, i + 1, end), {}, user_lines_of(lines, i + 1, end)};
    for (size_t k = i; k < end; ++k) block.text.append(lines[k].whole);
    layout.blocks.push_back(std::move(block));
    i = end;
  }
  return layout;
}

std::string_view line_break_of(std::string_view user_text) {
  const size_t nl = user_text.find('\n');
  return nl != std::string_view::npos && nl > 0 && user_text[nl - 1] == '\r' ? "\r\n" : "\n";
}

std::string file_text(const std::vector<std::string>& blocks, std::string_view user_text) {
  if (blocks.empty()) return std::string(user_text);
  const std::string_view br = line_break_of(user_text);
  std::string out;
  for (const std::string& block : blocks) {
    out += block;
    if (!block.empty() && block.back() != '\n') out += br;
  }
  out += "Host *";
  out += br;
  out += "    ";
  out += kEndMark;
  out += br;
  out += user_text;
  return out;
}

bool user_names_alias(std::string_view user_text, std::string_view alias) {
  for (const Line& line : lines_of(user_text)) {
    const auto section = section_of(line.text);
    if (!section || !section->host) continue;
    std::string_view rest = skip_leading_space(section->rest);
    if (!rest.empty() && rest.front() == '=') rest.remove_prefix(1);
    size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
      const size_t start = i;
      while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t') ++i;
      std::string_view pattern = rest.substr(start, i - start);
      if (pattern.empty()) continue;
      if (pattern.front() == '#') break;  // a comment ends the patterns
      if (pattern.size() >= 2 && pattern.front() == '"' && pattern.back() == '"') {
        pattern = pattern.substr(1, pattern.size() - 2);
      }
      if (pattern == alias) return true;
    }
  }
  return false;
}

}  // namespace dorvex::ssh_layout
