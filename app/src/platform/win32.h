#pragma once

// Helpers shared by the Windows twins of the platform layer (the *_win.cpp
// files). Only they include this header.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace dorvex::platform::win32 {

// UTF-8 <-> UTF-16. Invalid input is replaced (U+FFFD), never dropped.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// Bytes in a Windows code page as UTF-8; bytes the code page does not map
// are replaced, never dropped.
std::string from_code_page(std::string_view bytes, UINT code_page);
// Whether the UTF-16 text is valid (no lone surrogates).
bool is_valid_utf16(std::wstring_view utf16);

// "<system message> (os error N)" for a Win32 error code.
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(::GetLastError()); }

// Closes the handle when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    reset(o.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_) ::CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace dorvex::platform::win32
