/*
 * Accepts text as an SSH public key only if it holds exactly one non-blank line whose stated type
 * is supported and matches the type inside the decoded key data. Reading from a file adds a size
 * limit and wraps the reason for a refusal in a sentence with the path, which is why the inner
 * messages are lower-case fragments without a full stop.
 */
#include "ssh_public_key.h"

#include <array>

#include "common/base64.h"
#include "common/text.h"
#include "platform/fs.h"
#include "platform/path_text.h"

namespace dorvex {
namespace {

// Types are matched exactly and with regard to case; ssh-dss and certificate types are not listed,
// so such keys are refused.
constexpr std::array<std::string_view, 7> kKeyTypes = {
    "ssh-ed25519",         "ssh-rsa",
    "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521", "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
};

bool known_type(std::string_view type) {
  for (std::string_view t : kKeyTypes) {
    if (t == type) return true;
  }
  return false;
}

// The type name a key blob starts with (a 32-bit big-endian length, then
// the name).
std::string_view blob_type(std::string_view blob) {
  // Checked first because size() - 4 below would wrap around on a shorter blob.
  if (blob.size() < 4) return {};
  const std::size_t length = (std::size_t{static_cast<unsigned char>(blob[0])} << 24) |
                             (std::size_t{static_cast<unsigned char>(blob[1])} << 16) |
                             (std::size_t{static_cast<unsigned char>(blob[2])} << 8) |
                             std::size_t{static_cast<unsigned char>(blob[3])};
  // Comparing with what remains avoids adding 4 to a length that may be near the 32-bit limit. For
  // ssh-rsa the length is 7, so at least 11 bytes are needed. The empty result matches no
  // supported type.
  if (length > blob.size() - 4) return {};
  return blob.substr(4, length);
}

}  // namespace

Result<std::string> public_key_line(std::string_view text) {
  // Tested before the line count, so that a private key's many lines get this message and not the
  // one about several lines.
  if (text.find("PRIVATE KEY") != std::string_view::npos) return fail("đây là khóa bí mật, không phải khóa công khai");
  std::string_view line;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (piece.find_first_not_of(" \t") == std::string_view::npos) continue;
    // A kept piece is never blank, so a non-empty `line` means one was already found.
    if (!line.empty()) return fail("có nhiều hơn một dòng");
    line = piece;
  }
  if (line.empty()) return fail("rỗng");
  for (unsigned char c : line) {
    // A tab may separate the words; a carriage return inside the line is refused, since only one
    // at its end was removed.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return fail("có ký tự điều khiển");
  }
  if (!text::is_valid_utf8(line)) return fail("không phải văn bản UTF-8");
  const std::size_t type_end = line.find_first_of(" \t");
  // A single word or a leading blank fails here.
  if (type_end == std::string_view::npos || type_end == 0) return fail("không có dạng \"<loại> <khóa> [ghi chú]\"");
  const std::string_view type = line.substr(0, type_end);
  if (!known_type(type)) return fail("loại khóa \"" + std::string(type) + "\" không được hỗ trợ");
  const std::size_t body_start = line.find_first_not_of(" \t", type_end);
  if (body_start == std::string_view::npos) return fail("thiếu phần khóa sau \"" + std::string(type) + "\"");
  const std::size_t body_end = line.find_first_of(" \t", body_start);
  // With no comment after the key, body_end is npos and the huge count is cut to the end of the
  // line.
  const auto blob = base64_decode(line.substr(body_start, body_end - body_start));
  if (!blob) return fail("phần khóa không phải Base64 hợp lệ");
  if (blob_type(*blob) != type) return fail("phần khóa không phải một khóa " + std::string(type));
  // The line is returned with its comment and spacing as they stood, without the line break.
  return std::string(line);
}

Result<std::string> read_public_key(const std::string& path) {
  auto bytes = platform::read_file(platform::path_from_utf8(path), kMaxPublicKeyBytes);
  if (!bytes) return fail("Không đọc được public key " + path + ": " + bytes.error());
  if (text::trim(*bytes).empty()) return fail("File public key " + path + " rỗng.");
  auto line = public_key_line(*bytes);
  if (!line) return fail("File public key " + path + " không phải một public key SSH hợp lệ: " + line.error() + ".");
  return line;
}

}  // namespace dorvex
