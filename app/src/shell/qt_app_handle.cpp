/*
 * Names the program's folders and sends events to the page: emit checks the name, turns the
 * payload into text on the caller's thread, and posts a closure that raises the bridge's signal on
 * the window's thread.
 */
#include "shell/qt_app_handle.h"

#include <QString>

#include "main/facility_commands.h"
#include "platform/folders.h"
#include "platform/resources.h"
#include "shell/bridge.h"

namespace dorvex::shell {

Result<std::filesystem::path> QtAppHandle::app_data_dir() const {
  if (auto dir = platform::app_data_dir()) return *dir;
  return fail("the application data folder cannot be named: HOME is not set");
}

Result<std::filesystem::path> QtAppHandle::resource_dir() const {
  const auto exe = platform::executable_dir();
  if (!exe) return fail("the program's own folder cannot be found");
  return platform::find_resource_dir(*exe);
}

Status QtAppHandle::emit(const std::string& event, const nlohmann::json& payload) {
  if (!is_valid_event_name(event)) return fail("invalid event name `" + event + "`");
  // A local copy lets the closure capture the bridge alone, so it does not need this handle to be
  // alive when it runs.
  Bridge* bridge = bridge_;
  const bool queued = queue_->post([bridge, name = QString::fromStdString(event),
                                    json = QString::fromStdString(payload.dump())] {
    Q_EMIT bridge->nativeEvent(name, json);
  });
  if (!queued) return fail("the window is closed");
  return {};
}

}  // namespace dorvex::shell
