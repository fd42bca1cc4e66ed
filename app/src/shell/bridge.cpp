/*
 * Carries calls from the page to native code and their answers back. A call is admitted by its
 * name and caller, its arguments are parsed, and it goes to the facilities or to the handler.
 * Either gets the same Reply, which posts to the UI queue, where the answer is emitted with the
 * call's id.
 */
#include "shell/bridge.h"

#include <QWebEnginePage>

#include "json/bounded.h"
#include "shell/guarded_page.h"

namespace dorvex::shell {

Bridge::Bridge(const PermissionTable& permissions, QWebEnginePage* page, QObject* parent)
    : QObject(parent), permissions_(permissions), page_(page), queue_(std::make_shared<UiQueue>(this)) {}

Reply Bridge::reply_for(const QString& call_id) {
  // An answer holds the queue only weakly, so one that comes after the queue is gone is dropped.
  std::weak_ptr<UiQueue> queue = queue_;
  return Reply([this, queue, call_id](bool ok, std::string json) {
    const auto q = queue.lock();
    if (!q) return;
    q->post([this, call_id, ok, json = QString::fromStdString(json)] { Q_EMIT answered(call_id, ok, json); });
  });
}

void Bridge::invoke(const QString& call_id, const QString& command, const QString& args_json) {
  const Reply reply = reply_for(call_id);
  const std::string name = command.toStdString();

  // Who is calling: the page in the window "main", local only while it
  // shows the program's own origin.
  Caller caller;
  caller.origin = is_app_origin(page_->url()) ? OriginKind::Local : OriginKind::Remote;
  caller.window = "main";
  caller.webview = "main";
  if (auto admitted = admit(permissions_, name, caller); !admitted) return reply.reject(admitted.error());

  nlohmann::json args = dorvex::json::parse_bounded(args_json.toStdString());
  if (args.is_discarded() || !(args.is_object() || args.is_null())) {
    return reply.reject("invalid arguments for command " + name + ": expected a JSON object");
  }
  // Commands get an object even when the page sent null.
  if (args.is_null()) args = nlohmann::json::object();

  if (is_facility_command(name)) {
    if (facilities_) return facilities_->run(name, args, reply);
    return reply.reject("Command " + name + " is not supported by this program");
  }
  // The handler has not answered when it returns false, so the rejection happens here.
  if (!handler_ || !handler_(name, args, reply)) reply.reject("command " + name + " not found");
}

}  // namespace dorvex::shell
