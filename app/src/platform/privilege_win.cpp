#include "platform/privilege.h"

#include "platform/win32.h"

namespace dorvex::platform {

// Windows' counterpart of root: a process whose token is elevated.
bool running_as_root() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  win32::Handle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
  return elevation.TokenIsElevated != 0;
}

std::optional<UserIds> user_ids() { return std::nullopt; }

}  // namespace dorvex::platform
