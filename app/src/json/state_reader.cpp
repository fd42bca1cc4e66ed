// A strict reader for the state file. The page shows its messages, and
// they name the place of the fault, so the reader follows one fixed model
// of reading: it looks at the next byte (a "peek") before it takes it, and
// an error names either the position after the last byte taken or, for an
// unexpected byte, the position of that byte.

#include "json/state_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "json/describe.h"

namespace dorvex::json {
namespace {

// A fault found while reading. `positioned` stays false for errors made by custom(), which do not
// know their place yet; Reader::fix fills it in later. Lines count from 1, and columns count
// bytes, not characters.
struct ReadError {
  std::string message;
  bool positioned = false;
  size_t line = 0;
  size_t column = 0;
};

// Holds either a value or an error; the implicit constructors let a function return whichever it
// has. The bool conversion tells success, not content: an R<bool> holding false still converts to
// true, so callers must unwrap the value before testing it.
template <class T>
struct R {
  std::optional<T> value;
  std::optional<ReadError> error;
  R(T v) : value(std::move(v)) {}
  R(ReadError e) : error(std::move(e)) {}
  explicit operator bool() const { return value.has_value(); }
};
using Unit = bool;

// Yields the value of an R, or returns its error from the enclosing function. It relies on the GNU
// statement-expression extension. Inside a lambda it leaves the lambda alone, which record() and
// list() depend on to run their closing step after a failure.
#define TRY(expr)                                        \
  ({                                                     \
    auto _r = (expr);                                    \
    if (!_r) return ReadError(std::move(*_r.error));     \
    std::move(*_r.value);                                \
  })

ReadError custom(std::string message) { return ReadError{std::move(message)}; }

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // --- positions -----------------------------------------------------------
  ReadError at(size_t index, std::string message) const {
    size_t start_of_line = 0;
    size_t line = 1;
    for (size_t k = 0; k < index; ++k) {
      if (s_[k] == '\n') {
        ++line;
        start_of_line = k + 1;
      }
    }
    return ReadError{std::move(message), true, line, index - start_of_line};
  }
  ReadError error(std::string message) const { return at(i_, std::move(message)); }
  ReadError peek_error(std::string message) const {
    // Counts the unread byte as if taken, so the column names that byte. At the end of the text
    // there is none, and the limit keeps the index inside the text.
    return at(std::min(s_.size(), i_ + 1), std::move(message));
  }
  ReadError fix(ReadError e) const {
    // A position set deeper down wins; otherwise the current one is used. The moment of the call
    // therefore decides what the message points at.
    if (!e.positioned) return error(std::move(e.message));
    return e;
  }

  // --- bytes ---------------------------------------------------------------
  std::optional<char> peek() const {
    if (i_ < s_.size()) return s_[i_];
    return std::nullopt;
  }
  // Lets number scanning test for digits, signs and dots without a separate end check, since NUL
  // is none of these.
  char peek_or_null() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  // Does no bounds check; the caller must have seen a byte at this position first.
  void eat() { ++i_; }
  std::optional<char> next() {
    if (i_ < s_.size()) return s_[i_++];
    return std::nullopt;
  }
  char next_or_null() { return i_ < s_.size() ? s_[i_++] : '\0'; }

  // Returns the first byte that is not JSON whitespace without taking it, or nothing at the end of
  // the text.
  std::optional<char> skip_ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++i_;
    }
    return std::nullopt;
  }

  // --- scalars -------------------------------------------------------------
  R<Unit> ident(std::string_view rest) {
    // The caller has already taken the first letter. A wrong byte is taken before it is compared,
    // so the error for "nulx" falls on column 4, the x itself.
    for (char expected : rest) {
      const auto c = next();
      if (!c) return error("EOF while parsing a value");
      if (*c != expected) return error("expected ident");
    }
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  R<int> hex4() {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return error("EOF while parsing a string");
    }
    int value = 0;
    // A bad digit is remembered, not reported at once, so all four bytes are taken and the error
    // falls after the whole group.
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_ + k];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else { ok = false; d = 0; }
      // For "00e9" the value goes 0, 0, 14, 233.
      value = value * 16 + d;
    }
    i_ += 4;
    if (!ok) return error("invalid escape");
    return value;
  }

  // Appends a code point as one to four UTF-8 bytes. 0xE9 takes the two-byte branch: 0xC0 | 3
  // gives C3 and 0x80 | 0x29 gives A9. The caller has already paired up surrogates.
  static void push_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  R<Unit> unicode_escape(std::string& out) {
    int n = TRY(hex4());
    // A low surrogate cannot come first. A value outside the surrogate range is a complete
    // character; what remains after both tests is a high surrogate that needs a partner.
    if (n >= 0xDC00 && n <= 0xDFFF) return error("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
      push_utf8(out, static_cast<std::uint32_t>(n));
      return true;
    }
    for (char expected : {'\\', 'u'}) {
      const auto c = peek();
      if (!c) return error("EOF while parsing a string");
      eat();
      if (*c != expected) return error("unexpected end of hex escape");
    }
    const int n2 = TRY(hex4());
    if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
    // Each half gives ten bits: D83D and DE00 leave 0x3D and 0x200, which join to 0xF600, and
    // adding 0x10000 gives U+1F600.
    push_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(n - 0xD800) << 10) | static_cast<std::uint32_t>(n2 - 0xDC00)));
    return true;
  }

  // After the opening quote. `out` may be null when the text is skipped.
  R<Unit> string_body(std::string* out, bool check_surrogates) {
    while (true) {
      if (i_ >= s_.size()) return error("EOF while parsing a string");
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        ++i_;
        const auto e = next();
        if (!e) return error("EOF while parsing a string");
        // Receives the decoded characters when the caller wants none, so the cases below need no
        // null test.
        std::string sink;
        std::string& o = out ? *out : sink;
        switch (*e) {
          case '"': o += '"'; break;
          case '\\': o += '\\'; break;
          case '/': o += '/'; break;
          case 'b': o += '\b'; break;
          case 'f': o += '\f'; break;
          case 'n': o += '\n'; break;
          case 'r': o += '\r'; break;
          case 't': o += '\t'; break;
          case 'u':
            // Skipped text gets the hex digits checked but not the surrogate pairing, so an
            // ignored string may hold half a pair that string_value would refuse.
            if (check_surrogates) {
              TRY(unicode_escape(o));
            } else {
              TRY(hex4());
            }
            break;
          default: return error("invalid escape");
        }
        continue;
      }
      // The cast matters where char is signed: bytes of multi-byte characters would otherwise be
      // negative and pass for control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        ++i_;
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (out) *out += c;
      ++i_;
    }
  }

  // Reads a number; gives the text the readers use to name it.
  R<std::string> number_description(bool positive) {
    // For a negative number the caller has already taken the minus sign, so the text begins one
    // byte back; for a positive one the reader still stands on the first digit.
    const size_t begin = positive ? i_ : i_ - 1;
    const auto first = next();
    if (!first) return error("EOF while parsing a value");
    bool is_float = false;
    if (*first == '0') {
      // JSON allows no leading zeros: "01" fails at the 1, while "0" and "0.5" go on.
      if (is_digit(peek_or_null())) return peek_error("invalid number");
    } else if (is_digit(*first)) {
      while (is_digit(peek_or_null())) eat();
    } else {
      return error("invalid number");
    }
    if (peek_or_null() == '.') {
      is_float = true;
      eat();
      bool any = false;
      while (is_digit(peek_or_null())) {
        eat();
        any = true;
      }
      // "1." at the end of the text is reported as cut short, "1.x" as invalid at the x.
      if (!any) return peek() ? peek_error("invalid number") : peek_error("EOF while parsing a value");
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
      is_float = true;
      eat();
      if (peek_or_null() == '+' || peek_or_null() == '-') eat();
      const auto d = next();
      if (!d) return error("EOF while parsing a value");
      if (!is_digit(*d)) return error("invalid number");
      while (is_digit(peek_or_null())) eat();
    }
    const std::string text(s_.substr(begin, i_ - begin));
    if (!is_float) {
      // strtoull and strtoll report overflow through errno and do not clear it on success, so an
      // old value has to be removed first. An integer too large for 64 bits falls through and is
      // named as a float.
      errno = 0;
      if (positive) {
        const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        if (errno != ERANGE) return "integer `" + std::to_string(v) + "`";
      } else {
        const long long v = std::strtoll(text.c_str(), nullptr, 10);
        // The zero test sends "-0" on to the float path, where it keeps its sign and reads "-0.0".
        if (errno != ERANGE && v != 0) return "integer `" + std::to_string(v) + "`";
      }
    }
    const double d = std::strtod(text.c_str(), nullptr);
    // A text such as 1e400 becomes infinity, which JSON cannot express.
    if (d == HUGE_VAL || d == -HUGE_VAL) return error("number out of range");
    return describe_float(d);
  }

  // What a value of the wrong type is, as the messages name it. Scalars
  // are read whole; a list or an object is named without being entered.
  ReadError invalid_type(const std::string& expected) {
    // A malformed value is reported for its syntax before its type: where a string is expected,
    // "nulx" gives the ident error, not a complaint about null.
    const auto c = skip_ws();
    if (!c) return peek_error("EOF while parsing a value");
    std::string found;
    switch (*c) {
      case 'n':
        eat();
        if (auto r = ident("ull"); !r) return *r.error;
        found = "null";
        break;
      case 't':
        eat();
        if (auto r = ident("rue"); !r) return *r.error;
        found = "boolean `true`";
        break;
      case 'f':
        eat();
        if (auto r = ident("alse"); !r) return *r.error;
        found = "boolean `false`";
        break;
      case '-': {
        eat();
        auto r = number_description(false);
        if (!r) return *r.error;
        found = *r.value;
        break;
      }
      case '"': {
        eat();
        std::string str;
        if (auto r = string_body(&str, true); !r) return *r.error;
        found = describe_string(str);
        break;
      }
      case '[': found = "sequence"; break;
      case '{': found = "map"; break;
      default:
        if (is_digit(*c)) {
          auto r = number_description(true);
          if (!r) return *r.error;
          found = *r.value;
          break;
        }
        return peek_error("expected value");
    }
    // Left without a position so that the caller's fix() sets it from what was taken. If the whole
    // text is "12", both digits have been read and the column is 2; if it is "[]", nothing has
    // been taken and the column is 0.
    return custom(json::invalid_type(found, expected));
  }

  R<std::string> string_value() {
    const auto c = skip_ws();
    if (!c) return peek_error("EOF while parsing a value");
    // The position is fixed here and not left to record(), because that calls end_map() first,
    // which can move the reader on.
    if (*c != '"') return fix(invalid_type("a string"));
    eat();
    std::string out;
    if (auto r = string_body(&out, true); !r) return fix(*r.error);
    return out;
  }

  R<std::optional<std::string>> optional_string() {
    // A leading n commits to null. The end of the text compares unequal to 'n' and goes to
    // string_value(), which reports it.
    if (skip_ws() == 'n') {
      eat();
      TRY(ident("ull"));
      return std::optional<std::string>{};
    }
    return std::optional<std::string>{TRY(string_value())};
  }

  R<bool> bool_value() {
    const auto c = skip_ws();
    if (!c) return peek_error("EOF while parsing a value");
    if (*c == 't' || *c == 'f') {
      eat();
      const bool v = *c == 't';
      if (auto r = ident(v ? "rue" : "alse"); !r) return fix(*r.error);
      return v;
    }
    return fix(invalid_type("a boolean"));
  }

  // Skips one value of any kind, checking its syntax.
  R<Unit> ignore_value() {
    // Works with a loop and this string in place of recursion, so deep nesting uses heap memory
    // and not the call stack. `enclosing` is the innermost open bracket while a value is read;
    // `stack` holds those around it. In [1,{"a":2}] the stack is "[" while the 2 is read and empty
    // again once the } has been taken.
    std::string stack;  // enclosing '[' and '{'
    std::optional<char> enclosing;
    while (true) {
      const auto c = skip_ws();
      if (!c) return peek_error("EOF while parsing a value");
      std::optional<char> frame;
      switch (*c) {
        case 'n': eat(); TRY(ident("ull")); break;
        case 't': eat(); TRY(ident("rue")); break;
        case 'f': eat(); TRY(ident("alse")); break;
        case '-': eat(); TRY(number_description(false)); break;
        case '"': eat(); TRY(string_body(nullptr, false)); break;
        case '[':
        case '{':
          // The container around the new one moves to the stack, since `frame` is about to become
          // the innermost.
          if (enclosing) stack += *enclosing;
          enclosing.reset();
          eat();
          frame = *c;
          break;
        default:
          if (is_digit(*c)) {
            TRY(number_description(true));
            break;
          }
          return peek_error("expected value");
      }
      bool accept_comma;
      char f;
      if (frame) {
        // Directly after an opening bracket a closing one is fine, but a comma is not.
        accept_comma = false;
        f = *frame;
      } else if (enclosing) {
        accept_comma = true;
        f = *enclosing;
        enclosing.reset();
      } else if (!stack.empty()) {
        accept_comma = true;
        f = stack.back();
        stack.pop_back();
      } else {
        // A scalar with nothing open around it is the complete value.
        return true;
      }
      while (true) {
        const auto p = skip_ws();
        if (!p) return peek_error(f == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        if (*p == ',' && accept_comma) {
          // The comma promises another item. In [1,] the next turn meets the ] and says "expected
          // value"; in an object, the key check below meets the } and says "key must be a string".
          eat();
          break;
        }
        const bool closes = (*p == ']' && f == '[') || (*p == '}' && f == '{');
        if (!closes) {
          if (accept_comma) {
            return peek_error(f == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
          }
          // The container was just opened and is not empty, so its first item comes next.
          break;
        }
        eat();
        // Closing the outermost container completes the value. Otherwise the parent takes over,
        // and having just received an item it may go on with a comma or close as well.
        if (stack.empty()) return true;
        f = stack.back();
        stack.pop_back();
        accept_comma = true;
      }
      // In an object the key and colon must be read before the loop returns to the value.
      if (f == '{') {
        const auto k = skip_ws();
        if (!k) return peek_error("EOF while parsing an object");
        if (*k != '"') return peek_error("key must be a string");
        eat();
        TRY(string_body(nullptr, false));
        const auto colon = skip_ws();
        if (!colon) return peek_error("EOF while parsing an object");
        if (*colon != ':') return peek_error("expected `:`");
        eat();
      }
      enclosing = f;
    }
  }

  // --- objects and lists ---------------------------------------------------
  // Whether another member follows; on true the reader stands on its key's
  // opening quote.
  R<bool> has_next_key(bool& first) {
    const auto c = skip_ws();
    if (!c) return peek_error("EOF while parsing an object");
    // The brace is left unread for end_map() to take.
    if (*c == '}') return false;
    // `first` belongs to the caller's loop and must start as true; it lets the first member come
    // without a comma and demands one before each later member.
    if (first) {
      first = false;
      if (*c == '"') return true;
      return peek_error("key must be a string");
    }
    if (*c != ',') return peek_error("expected `,` or `}`");
    eat();
    const auto k = skip_ws();
    if (!k) return peek_error("EOF while parsing a value");
    if (*k == '"') return true;
    if (*k == '}') return peek_error("trailing comma");
    return peek_error("key must be a string");
  }

  R<std::string> key() {
    // Takes the opening quote on which has_next_key() left the reader, so it must be called
    // directly after that returned true.
    eat();
    std::string out;
    TRY(string_body(&out, true));
    return out;
  }

  R<Unit> colon() {
    const auto c = skip_ws();
    if (!c) return peek_error("EOF while parsing an object");
    if (*c != ':') return peek_error("expected `:`");
    eat();
    return true;
  }

  // After a successful visit the reader stands on the closing brace. Another byte here means the
  // visit failed, and record() then reports the visit's own error in preference to this one.
  std::optional<ReadError> end_map() {
    const auto c = skip_ws();
    if (!c) return peek_error("EOF while parsing an object");
    if (*c == '}') {
      eat();
      return std::nullopt;
    }
    if (*c == ',') return peek_error("trailing comma");
    return peek_error("trailing characters");
  }

  std::optional<ReadError> end_seq() {
    const auto c = skip_ws();
    if (!c) return peek_error("EOF while parsing a list");
    if (*c == ']') {
      eat();
      return std::nullopt;
    }
    if (*c == ',') {
      // The comma has to be taken to see whether a bracket follows it, which tells a trailing
      // comma from other leftovers.
      eat();
      if (skip_ws() == ']') return peek_error("trailing comma");
    }
    return peek_error("trailing characters");
  }

  R<bool> has_next_element(bool& first) {
    const auto c = skip_ws();
    if (!c) return peek_error("EOF while parsing a list");
    if (*c == ']') return false;
    if (first) {
      first = false;
      // A comma in first place is not caught here: for "[,", the element's own reader meets it and
      // reports it.
      return true;
    }
    if (*c != ',') return peek_error("expected `,` or `]`");
    eat();
    const auto n = skip_ws();
    if (!n) return peek_error("EOF while parsing a value");
    if (*n == ']') return peek_error("trailing comma");
    return true;
  }

  // A record: `visit` reads the members of an object. Anything but an
  // object is of the wrong type (a record written as a list included).
  template <class T, class Visit>
  R<T> record(const std::string& expected, Visit visit) {
    const auto c = skip_ws();
    if (!c) return peek_error("EOF while parsing a value");
    if (*c != '{') return fix(invalid_type(expected));
    eat();
    R<T> ret = visit();
    // Runs before the visit's result is examined, and that order shapes the messages. A
    // missing-field error has no position yet; for "{}" the closing brace is taken here first, so
    // fix() gives column 2, just past the object.
    const std::optional<ReadError> end = end_map();
    if (!ret) return fix(std::move(*ret.error));
    if (end) return fix(*end);
    return ret;
  }

  template <class T, class Element>
  R<std::vector<T>> list(Element element) {
    const auto c = skip_ws();
    if (!c) return peek_error("EOF while parsing a value");
    if (*c != '[') return fix(invalid_type("a sequence"));
    eat();
    // The lambda confines the returns made by TRY, so end_seq() still runs after a failed element.
    R<std::vector<T>> ret = [&]() -> R<std::vector<T>> {
      std::vector<T> out;
      bool first = true;
      while (TRY(has_next_element(first))) out.push_back(TRY(element()));
      return out;
    }();
    const std::optional<ReadError> end = end_seq();
    if (!ret) return fix(std::move(*ret.error));
    if (end) return fix(*end);
    return ret;
  }

  // --- the state's records -------------------------------------------------
  R<SharedFolder> shared_folder() {
    return record<SharedFolder>("struct SharedFolder", [&]() -> R<SharedFolder> {
      // An empty optional means the key has not been seen, which serves both the duplicate test
      // and the missing-field test.
      std::optional<std::string> host_path, vm_path;
      bool first = true;
      while (TRY(has_next_key(first))) {
        const std::string k = TRY(key());
        if (k == "host_path" || k == "vm_path") {
          auto& slot = k == "host_path" ? host_path : vm_path;
          if (slot) return custom("duplicate field `" + k + "`");
          TRY(colon());
          slot = TRY(string_value());
        } else {
          TRY(colon());
          // An unknown key is tolerated, but its value must still be well-formed JSON.
          TRY(ignore_value());
        }
      }
      if (!host_path) return custom("missing field `host_path`");
      if (!vm_path) return custom("missing field `vm_path`");
      return SharedFolder{std::move(*host_path), std::move(*vm_path)};
    });
  }

  R<VmEntry> vm_entry() {
    return record<VmEntry>("struct VmEntry", [&]() -> R<VmEntry> {
      std::optional<std::string> vm_name, key_path, host_alias;
      // Two layers: the outer tells whether the key was seen, the inner whether its value was text
      // or null. With a single layer, a second `last_ip` after a null one would not count as a
      // duplicate.
      std::optional<std::optional<std::string>> last_ip;
      std::optional<std::vector<SharedFolder>> mounts;
      bool first = true;
      while (TRY(has_next_key(first))) {
        const std::string k = TRY(key());
        auto duplicate = [&](bool present) { return present ? std::optional(custom("duplicate field `" + k + "`")) : std::nullopt; };
        if (k == "vm_name" || k == "key_path" || k == "host_alias") {
          auto& slot = k == "vm_name" ? vm_name : k == "key_path" ? key_path : host_alias;
          if (auto d = duplicate(slot.has_value())) return *d;
          TRY(colon());
          slot = TRY(string_value());
        } else if (k == "last_ip") {
          if (auto d = duplicate(last_ip.has_value())) return *d;
          TRY(colon());
          last_ip = TRY(optional_string());
        } else if (k == "mounts") {
          if (auto d = duplicate(mounts.has_value())) return *d;
          TRY(colon());
          // Errors from inside the list come back with their positions set, so the outer record
          // leaves them unchanged.
          mounts = TRY(list<SharedFolder>([&] { return shared_folder(); }));
        } else {
          TRY(colon());
          TRY(ignore_value());
        }
      }
      if (!vm_name) return custom("missing field `vm_name`");
      if (!key_path) return custom("missing field `key_path`");
      if (!host_alias) return custom("missing field `host_alias`");
      VmEntry e;
      e.vm_name = std::move(*vm_name);
      e.key_path = std::move(*key_path);
      e.host_alias = std::move(*host_alias);
      // Both fields may be absent, in which case the entry keeps the values a new VmEntry has.
      if (last_ip) e.last_ip = std::move(*last_ip);
      if (mounts) e.mounts = std::move(*mounts);
      return e;
    });
  }

  R<AppState> app_state() {
    return record<AppState>("struct AppState", [&]() -> R<AppState> {
      std::optional<std::vector<VmEntry>> vms;
      std::optional<bool> skipped;
      bool first = true;
      while (TRY(has_next_key(first))) {
        const std::string k = TRY(key());
        if (k == "vms") {
          // Tested before the colon is taken, so {"vms":[],"vms":[]} fails at column 15, the end
          // of the second key.
          if (vms) return custom("duplicate field `vms`");
          TRY(colon());
          vms = TRY(list<VmEntry>([&] { return vm_entry(); }));
        } else if (k == "runtime_check_skipped") {
          if (skipped) return custom("duplicate field `runtime_check_skipped`");
          TRY(colon());
          skipped = TRY(bool_value());
        } else {
          TRY(colon());
          TRY(ignore_value());
        }
      }
      if (!vms) return custom("missing field `vms`");
      // A missing flag reads as false; `vms` has no such fallback.
      return AppState{std::move(*vms), skipped.value_or(false)};
    });
  }

  R<Unit> end() {
    // Whitespace may follow the value and nothing else: "{} x" fails at column 4.
    if (skip_ws()) return peek_error("trailing characters");
    return true;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

#undef TRY

}  // namespace

namespace {

Error positioned(const ReadError& err) {
  return fail(err.message + " at line " + std::to_string(err.line) + " column " + std::to_string(err.column));
}

}  // namespace

Result<AppState> read_app_state(std::string_view text) {
  // The reader keeps a view of the text, which must stay alive until reading ends; the returned
  // state owns its strings.
  Reader reader(text);
  auto state = reader.app_state();
  std::optional<ReadError> err = state.error;
  if (!err) {
    // Looks for leftovers once the state itself has been read, so the earliest fault is the one
    // reported.
    if (auto end = reader.end(); !end) err = end.error;
  }
  if (err) return positioned(*err);
  return std::move(*state.value);
}

Status check_json_text(std::string_view text) {
  Reader reader(text);
  // Accepts a value of any kind, a bare scalar included, and stores nothing. Numbers are still
  // converted, so 1e400 is refused as out of range, while repeated keys go unnoticed because names
  // are not kept.
  auto value = reader.ignore_value();
  std::optional<ReadError> err = value.error;
  if (!err) {
    if (auto end = reader.end(); !end) err = end.error;
  }
  if (err) return positioned(*err);
  return {};
}

}  // namespace dorvex::json
