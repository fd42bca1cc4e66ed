#pragma once

// setenv and unsetenv as the tests use them, on the Windows C runtime. The
// values are UTF-8, as everywhere in the program; _wputenv_s also changes
// the process environment that children inherit.

#include <stdlib.h>

#include <string>

namespace dorvex_posix_env {

inline std::wstring widen(const char* s) {
  std::wstring out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned cp = *p++;
    int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
    if (more) cp &= 0x3F >> more;
    for (; more && (*p & 0xC0) == 0x80; --more) cp = (cp << 6) | (*p++ & 0x3F);
    if (cp >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(cp);
    }
  }
  return out;
}

}  // namespace dorvex_posix_env

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  return _wputenv_s(dorvex_posix_env::widen(name).c_str(), dorvex_posix_env::widen(value).c_str()) == 0 ? 0 : -1;
}

// An empty value removes the variable.
inline int unsetenv(const char* name) { return _wputenv_s(dorvex_posix_env::widen(name).c_str(), L"") == 0 ? 0 : -1; }
