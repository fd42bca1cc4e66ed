/*
 * Asks Windows for the executable's full path and keeps its folder.
 */
#include "platform/resources.h"

#include "platform/win32.h"

namespace dorvex::platform {

std::optional<std::filesystem::path> executable_dir() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    // A result that fills the buffer was cut off, so the loop doubles it and asks again.
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf).parent_path();
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace dorvex::platform
