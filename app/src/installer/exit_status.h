#pragma once

#include <cstdint>
#include <string>

#include "platform/process.h"

namespace dorvex {

// "exit code: N"; a code whose highest bit is set (a Windows status such as
// 0x80070005) in lower-case hexadecimal after "0x".
std::string exit_code_text(std::uint32_t code);
// The same for an ended child; "signal: N" when a signal ended it.
std::string exit_status_text(const ProcessOutput& out);

// "<program> exited with <status>: <stderr>", the error output decoded as
// UTF-8 (invalid sequences replaced) with white space removed at both ends.
std::string exited_with_text(const std::string& program, const ProcessOutput& out);

}  // namespace dorvex
