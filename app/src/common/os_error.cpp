#include "common/os_error.h"

#include <cstring>
#include <string_view>

#ifdef _WIN32
#include "platform/win32.h"
#endif

namespace dorvex {

std::string os_error_text(int error_number) {
  // strerror_r has two signatures; std::error_code picks the right one.
  std::string message = std::generic_category().message(error_number);
  return message + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  // Asio reports errno values in a category of its own.
  const std::string_view category = ec.category().name();
#ifdef _WIN32
  // On Windows the system category (and Asio's) carries Win32 and Winsock codes.
  if (ec.category() == std::system_category() || category == "asio.system") {
    return platform::win32::error_text(static_cast<DWORD>(ec.value()));
  }
#endif
  if (ec.category() == std::generic_category() || ec.category() == std::system_category() ||
      category == "asio.system") {
    return os_error_text(ec.value());
  }
  return ec.message();
}

}  // namespace dorvex
