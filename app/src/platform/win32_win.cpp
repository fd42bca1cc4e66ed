/*
 * Converts text between Windows encodings and UTF-8, and turns system error codes into messages. A
 * conversion calls the Windows function twice, first for the length and then to fill a string of
 * that length. Code-page bytes and system messages pass through UTF-16 and leave as UTF-8 through
 * narrow.
 */
#include "platform/win32.h"

#include <vector>

namespace dorvex::platform::win32 {

std::wstring widen(std::string_view utf8) {
  // The Windows call fails for a length of zero, so empty text returns before it.
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::string from_code_page(std::string_view bytes, UINT code_page) {
  if (bytes.empty()) return {};
  const int n = ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  // A failed conversion gives one U+FFFD per input byte: three bytes become three replacement
  // characters.
  if (n <= 0) return narrow(std::wstring(bytes.size(), L'\uFFFD'));
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return narrow(out);
}

bool is_valid_utf16(std::wstring_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const wchar_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      // Skips the low half just checked: in D83D DE00, DE00 would fail as a lone surrogate on the
      // next round.
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::string error_text(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring message;
  if (n && buf) message.assign(buf, n);
  // FormatMessageW allocated this buffer, and LocalFree is its matching release.
  if (buf) ::LocalFree(buf);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  if (message.empty()) message = L"Unknown error " + std::to_wstring(code);
  return narrow(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace dorvex::platform::win32
