#pragma once

#include <functional>
#include <mutex>

#include <QObject>

namespace dorvex::shell {

// The one ordered road from any thread to the window's thread. Command
// answers and events both travel it, so an event emitted before a command
// answers reaches the page first. Closed before the window goes: what is
// posted after that is dropped.
class UiQueue {
 public:
  explicit UiQueue(QObject* target) : target_(target) {}

  bool post(std::function<void()> fn) {
    std::lock_guard lock(m_);
    if (!target_) return false;
    QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
    return true;
  }

  void close() {
    std::lock_guard lock(m_);
    target_ = nullptr;
  }

 private:
  std::mutex m_;
  QObject* target_;
};

}  // namespace dorvex::shell
