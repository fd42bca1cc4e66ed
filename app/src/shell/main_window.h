#pragma once

#include <QMargins>
#include <QRect>
#include <QTimer>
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

// The smallest window at which every screen of the page still works; it
// fits the available area of a 1366 x 768 screen at scale 2.
inline constexpr int kMinWindowWidth = 480;
inline constexpr int kMinWindowHeight = 340;

// Where a window of client size `wanted` goes inside `area` when its frame
// adds `frame` around it: shrunk to fit (never below `minimum`), centred.
// Answers the client geometry.
QRect fitted_geometry(const QRect& area, QSize wanted, const QMargins& frame, QSize minimum);

// The next zoom factor up or down the browser's ladder of steps.
double next_zoom(double current, bool up);

// The window "main": one web view filling it.
class MainWindow : public QWidget {
 public:
  MainWindow(const WindowConfig& config, QWebEngineProfile* profile);

  PageView* view() const { return view_; }
  WindowState state() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void fit_to_screen();
  void add_zoom_keys();

  PageView* view_;
  QSize wanted_;
  bool center_ = false;
  // A window manager frames the window only after it is shown: until its
  // frame is known the window is fitted again.
  QTimer refit_;
  int refits_left_ = 0;
};

}  // namespace dorvex::shell
