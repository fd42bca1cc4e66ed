#include "shell/main_window.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEnginePage>

#include "shell/guarded_page.h"

namespace dorvex::shell {

void PageView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  const QWebEnginePage::WebAction keep[] = {QWebEnginePage::Undo,  QWebEnginePage::Redo,
                                            QWebEnginePage::Cut,   QWebEnginePage::Copy,
                                            QWebEnginePage::Paste, QWebEnginePage::PasteAndMatchStyle,
                                            QWebEnginePage::SelectAll};
  for (QAction* action : menu->actions()) {
    bool kept = false;
    for (auto a : keep) kept = kept || action == page()->action(a);
    if (!kept) menu->removeAction(action);
  }
  if (menu->actions().isEmpty()) {
    delete menu;
    return;
  }
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  menu->popup(event->globalPos());
}

MainWindow::MainWindow(const WindowConfig& config, QWebEngineProfile* profile) {
  setWindowTitle(QString::fromStdString(config.title));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new PageView(this);
  view_->setPage(new GuardedPage(profile, view_));
  layout->addWidget(view_);

  Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
  if (config.minimizable) flags |= Qt::WindowMinimizeButtonHint;
  if (config.maximizable) flags |= Qt::WindowMaximizeButtonHint;
  if (config.closable) flags |= Qt::WindowCloseButtonHint;
  if (!config.decorations) flags |= Qt::FramelessWindowHint;
  if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  setWindowFlags(flags);

  const QSize size(static_cast<int>(config.width), static_cast<int>(config.height));
  resize(size);
  if (!config.resizable) setFixedSize(size);
  if (config.center) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    }
  }
}

WindowState MainWindow::state() const {
  const double dpr = devicePixelRatioF();
  const auto phys = [dpr](int v) { return static_cast<int>(v * dpr + 0.5); };
  WindowState s;
  s.title = windowTitle().toStdString();
  s.inner_size = {phys(width()), phys(height())};
  s.outer_size = {phys(frameGeometry().width()), phys(frameGeometry().height())};
  s.inner_position = {phys(geometry().x()), phys(geometry().y())};
  s.outer_position = {phys(frameGeometry().x()), phys(frameGeometry().y())};
  s.webview_size = {phys(view_->width()), phys(view_->height())};
  s.webview_position = {phys(view_->x()), phys(view_->y())};
  s.scale_factor = dpr;
  s.maximized = isMaximized();
  s.minimized = isMinimized();
  s.fullscreen = isFullScreen();
  s.focused = isActiveWindow();
  s.visible = isVisible();
  s.resizable = minimumSize() != maximumSize();
  s.decorated = !(windowFlags() & Qt::FramelessWindowHint);
  s.closable = windowFlags() & Qt::WindowCloseButtonHint;
  s.maximizable = windowFlags() & Qt::WindowMaximizeButtonHint;
  s.minimizable = windowFlags() & Qt::WindowMinimizeButtonHint;
  s.always_on_top = windowFlags() & Qt::WindowStaysOnTopHint;
  s.enabled = isEnabled();
  s.theme = palette().color(QPalette::Window).lightness() < 128 ? "dark" : "light";
  return s;
}

}  // namespace dorvex::shell
