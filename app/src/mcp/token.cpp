#include "mcp/token.h"

#include <cstdlib>

#include "common/text.h"
#include "platform/fs.h"
#include "platform/path_text.h"

namespace dorvex {
namespace {

// A token is one short line.
constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;

}  // namespace

std::filesystem::path mcp_token_file(const AppHandle& app) {
  auto dir = app.app_data_dir();
  return dir ? *dir / kMcpTokenFileName : std::filesystem::path();
}

Result<std::string> mcp_access_token(const AppHandle& app) {
  if (const char* value = std::getenv(kMcpTokenVariable)) {
    // Never shown: the bytes are the secret, whatever they are.
    if (!text::is_valid_utf8(value)) {
      return fail(std::string("Mã truy cập MCP trong biến môi trường ") + kMcpTokenVariable +
                  " không phải văn bản UTF-8 hợp lệ.");
    }
    const std::string token(text::trim(value));
    if (!token.empty()) return token;
  }
  // Without a data folder there is no file to look for: a relative name
  // would be read from whatever the current folder is.
  const auto path = mcp_token_file(app);
  if (path.empty()) {
    return fail(std::string("Chưa có mã truy cập MCP: đặt biến môi trường ") + kMcpTokenVariable +
                " (không tìm thấy thư mục dữ liệu của chương trình).");
  }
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
  auto bytes = platform::read_file(path, kMaxTokenFileBytes);
  if (!bytes) return fail(platform::path_to_utf8(path) + ": " + bytes.error());
  if (!text::is_valid_utf8(*bytes)) {
    return fail("Tệp mã truy cập MCP " + platform::path_to_utf8(path) + " không phải văn bản UTF-8 hợp lệ.");
  }
  const std::string token(text::trim(*bytes));
  if (token.empty()) return fail("Tệp mã truy cập MCP " + platform::path_to_utf8(path) + " trống.");
  return token;
}

}  // namespace dorvex
