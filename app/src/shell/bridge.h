#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "main/facility_commands.h"
#include "main/permissions.h"
#include "shell/command_handler.h"
#include "shell/ui_queue.h"

class QWebEnginePage;

namespace dorvex::shell {

// The object the page's API talks to over the web channel. Every call
// passes one admission check; facility commands go to their facility,
// the program's own commands to the command handler. Answers and events
// go back as signals through the ordered queue.
class Bridge : public QObject {
  Q_OBJECT

 public:
  Bridge(const PermissionTable& permissions, QWebEnginePage* page, QObject* parent);

  void set_handler(CommandHandler handler) { handler_ = std::move(handler); }
  void set_facilities(FacilityCommands* facilities) { facilities_ = facilities; }
  UiQueue& queue() { return *queue_; }
  std::shared_ptr<UiQueue> shared_queue() { return queue_; }

  Q_INVOKABLE void invoke(const QString& call_id, const QString& command, const QString& args_json);

 Q_SIGNALS:
  void answered(const QString& call_id, bool ok, const QString& json);
  void nativeEvent(const QString& name, const QString& payload_json);

 private:
  Reply reply_for(const QString& call_id);

  const PermissionTable& permissions_;
  QWebEnginePage* page_;
  CommandHandler handler_;
  FacilityCommands* facilities_ = nullptr;
  std::shared_ptr<UiQueue> queue_;
};

}  // namespace dorvex::shell
