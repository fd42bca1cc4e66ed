/*
 * Picks content types by file suffix and writes a content security policy into an HTML document.
 * The insertion point is searched in a lowercased copy, the policy is escaped into a meta tag, and
 * the original text is then cut and rejoined around it.
 */
#include "main/page_serving.h"

#include "common/text.h"

namespace dorvex {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Offset just past the '>' of the first tag named `name` (any letter
// case), or npos.
size_t after_open_tag(const std::string& lower, std::string_view name) {
  const std::string open = "<" + std::string(name);
  for (size_t at = lower.find(open); at != std::string::npos; at = lower.find(open, at + 1)) {
    const size_t next = at + open.size();
    // The name must end here, otherwise a search for "head" would stop at a "header" tag; on such
    // a miss the loop looks further on.
    if (next < lower.size() && (lower[next] == '>' || lower[next] == ' ' || lower[next] == '\t' ||
                                lower[next] == '\n' || lower[next] == '\r' || lower[next] == '/')) {
      const size_t close = lower.find('>', next);
      return close == std::string::npos ? std::string::npos : close + 1;
    }
  }
  return std::string::npos;
}

}  // namespace

std::string content_type_for(std::string_view path) {
  const std::string p = text::ascii_lower(path);
  if (ends_with(p, ".html") || ends_with(p, ".htm")) return "text/html; charset=utf-8";
  if (ends_with(p, ".js") || ends_with(p, ".mjs")) return "text/javascript; charset=utf-8";
  if (ends_with(p, ".css")) return "text/css; charset=utf-8";
  if (ends_with(p, ".json")) return "application/json; charset=utf-8";
  if (ends_with(p, ".svg")) return "image/svg+xml; charset=utf-8";
  if (ends_with(p, ".png")) return "image/png";
  if (ends_with(p, ".ico")) return "image/x-icon";
  return "application/octet-stream";
}

std::string escape_attribute(std::string_view text) {
  std::string out;
  // One pass over the input, so the ampersands of added entities are not escaped again. Single
  // quotes, as in 'self', stay as they are, which a double-quoted attribute permits.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string with_csp_meta(std::string_view html, std::string_view policy) {
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escape_attribute(policy) + "\">";
  const std::string doc(html);
  // Offsets found in this copy are used to cut the original, so lowercasing must not change the
  // length.
  const std::string lower = text::ascii_lower(doc);
  size_t at = after_open_tag(lower, "head");
  if (at == std::string::npos) {
    // No <head>: right after a byte-order mark and a doctype, if any.
    const size_t start = lower.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    at = lower.compare(start, 9, "<!doctype") == 0 ? lower.find('>', start) : std::string::npos;
    // Without a complete doctype the tag goes to the very start, yet still behind the three bytes
    // of a byte-order mark.
    at = at == std::string::npos ? start : at + 1;
  }
  return doc.substr(0, at) + meta + doc.substr(at);
}

}  // namespace dorvex
