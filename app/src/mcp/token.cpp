#include "mcp/token.h"

#include <cstdlib>

#include "common/text.h"
#include "platform/fs.h"
#include "platform/path_text.h"

namespace dorvex {

std::filesystem::path mcp_token_file(const AppHandle& app) {
  auto dir = app.app_data_dir();
  return (dir ? *dir : std::filesystem::path()) / kMcpTokenFileName;
}

Result<std::string> mcp_access_token(const AppHandle& app) {
  if (const char* value = std::getenv(kMcpTokenVariable)) {
    const std::string token(text::trim(value));
    if (!token.empty()) return token;
  }
  const auto path = mcp_token_file(app);
  if (!platform::exists(path)) {
    return fail(std::string("Chưa có mã truy cập MCP: đặt biến môi trường ") + kMcpTokenVariable + " hoặc ghi mã vào " +
                platform::path_to_utf8(path) + " (chỉ chủ sở hữu được đọc).");
  }
  // A bearer token readable by others is no longer a secret: refuse it
  // before reading it.
  auto shared = platform::readable_by_others(path);
  if (!shared) return fail(platform::path_to_utf8(path) + ": " + shared.error());
  if (*shared) {
    return fail("Tệp mã truy cập MCP " + platform::path_to_utf8(path) +
                " cho phép người khác đọc; hãy đặt quyền 600 (chmod 600) rồi thử lại.");
  }
  auto bytes = platform::read_file(path);
  if (!bytes) return fail(platform::path_to_utf8(path) + ": " + bytes.error());
  const std::string token(text::trim(text::decode_utf8_lossy(*bytes)));
  if (token.empty()) return fail("Tệp mã truy cập MCP " + platform::path_to_utf8(path) + " trống.");
  return token;
}

}  // namespace dorvex
