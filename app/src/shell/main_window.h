#pragma once

#include <QWebEngineView>
#include <QWidget>

#include "main/app_context.h"
#include "main/facility_host.h"

class QWebEngineProfile;

namespace dorvex::shell {

// A view whose context menu keeps only the editing actions: no reload,
// no page source, no inspector.
class PageView : public QWebEngineView {
 public:
  using QWebEngineView::QWebEngineView;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

// The window "main": one web view filling it.
class MainWindow : public QWidget {
 public:
  MainWindow(const WindowConfig& config, QWebEngineProfile* profile);

  PageView* view() const { return view_; }
  WindowState state() const;

 private:
  PageView* view_;
};

}  // namespace dorvex::shell
