/*
 * Turns the end of a child process into message text in three layers: the bare code, then code or
 * signal, then the program's name with that status and its error output.
 */
#include "installer/exit_status.h"

#include <cstdio>

#include "common/text.h"

namespace dorvex {

std::string exit_code_text(std::uint32_t code) {
  if (code & 0x80000000u) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
    return std::string("exit code: 0x") + hex;
  }
  return "exit code: " + std::to_string(code);
}

std::string exit_status_text(const ProcessOutput& out) {
  if (!out.exited) return "signal: " + std::to_string(out.signal);
  // The cast wraps a negative code into the upper half of the range, so -1 reads "exit code:
  // 0xffffffff".
  return exit_code_text(static_cast<std::uint32_t>(out.exit_code));
}

std::string exited_with_text(const std::string& program, const ProcessOutput& out) {
  const std::string err = text::decode_utf8_lossy(out.err);
  return program + " exited with " + exit_status_text(out) + ": " + std::string(text::trim(err));
}

}  // namespace dorvex
