/*
 * Records the file identity of each shared host folder on construction and compares it with a
 * fresh reading in moved(), so a path that now leads elsewhere is noticed although its text is the
 * same.
 */
#include "docker/mount_sources.h"

#include "json/describe.h"
#include "platform/path_text.h"

namespace dorvex {

MountSources::MountSources(const std::vector<SharedFolder>& mounts) {
  for (const SharedFolder& m : mounts) {
    if (auto id = platform::file_identity(platform::path_from_utf8(m.host_path))) read_.emplace_back(m, *id);
  }
}

std::optional<SharedFolder> MountSources::moved() const {
  for (const auto& [folder, before] : read_) {
    // A folder that can no longer be read gives an empty optional, which differs from every
    // recorded identity and so counts as moved.
    if (platform::file_identity(platform::path_from_utf8(folder.host_path)) != before) return folder;
  }
  return std::nullopt;
}

std::string moved_source_message(const SharedFolder& moved, bool left_stopped) {
  std::string text = "Thư mục chia sẻ " + json::quoted(moved.host_path) + " (tại " + json::quoted(moved.vm_path) +
                     ") đã bị thay bằng một thư mục khác hoặc một liên kết trong lúc sandbox được tạo lại";
  if (left_stopped) return text + "; sandbox được trả về như trước nhưng để dừng, vì khi khởi động nó cũng sẽ gắn thư mục đó.";
  return text + "; sandbox được trả về như trước.";
}

}  // namespace dorvex
