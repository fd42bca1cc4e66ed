#pragma once

#include <string>
#include <system_error>

namespace dorvex {

// "<message> (os error N)", the form in which operating-system failures reach
// the page.
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& ec);

}  // namespace dorvex
