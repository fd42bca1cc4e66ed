/*
 * Builds the window around one web view and keeps it within the screen. The constructor sets the
 * flags and the wanted size and fits the window once; showing it starts a short timer that fits it
 * again when the window system has added its frame. Both go through fit_to_screen, which measures
 * the frame and leaves the sizing to fitted_geometry. Zoom keys step through a fixed table.
 */
#include "shell/main_window.h"

#include <algorithm>
#include <iterator>

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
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
    // Actions are matched by identity with the page's own. Separators match none, so they are
    // removed too.
    for (auto a : keep) kept = kept || action == page()->action(a);
    if (!kept) menu->removeAction(action);
  }
  if (menu->actions().isEmpty()) {
    // A menu that is never shown is never closed, so WA_DeleteOnClose could not free it.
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
  // The page is a child of the view and is deleted with the window; the profile must outlive it.
  view_->setPage(new GuardedPage(profile, view_));
  layout->addWidget(view_);

  Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
  if (config.minimizable) flags |= Qt::WindowMinimizeButtonHint;
  if (config.maximizable) flags |= Qt::WindowMaximizeButtonHint;
  if (config.closable) flags |= Qt::WindowCloseButtonHint;
  if (!config.decorations) flags |= Qt::FramelessWindowHint;
  if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  // Set before the window is shown, because changing the flags of a visible widget hides it.
  setWindowFlags(flags);

  wanted_ = QSize(static_cast<int>(config.width), static_cast<int>(config.height));
  center_ = config.center;
  if (config.resizable) setMinimumSize(kMinWindowWidth, kMinWindowHeight);
  resize(wanted_);
  fit_to_screen();
  // Fixed only after the first fit, which may have to shrink the window. From here minimumSize()
  // equals this size, so later fits move the window without resizing it.
  if (!config.resizable) setFixedSize(size());

  refit_.setInterval(50);
  QObject::connect(&refit_, &QTimer::timeout, this, [this] {
    // Once framed, the frame is centred (or pulled inside) in its turn.
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    // The two rectangles are equal until a frame is added. A frameless window never differs, so
    // the countdown stops its timer.
    const bool framed = frameGeometry() != geometry();
    const bool outside = s && !s->availableGeometry().contains(frameGeometry());
    if ((framed && center_) || outside) fit_to_screen();
    if (framed || --refits_left_ <= 0) refit_.stop();
  });
  if (config.zoom_hotkeys) add_zoom_keys();
}

// Returns the inner rectangle, centred with its frame in the area. With an area of 911 x 512 at
// the origin, a frame of 8 left, right and bottom and 31 on top, and 1200 x 800 wanted, the result
// is 895 x 473 at (8, 31). The minimum wins over the area; the overflow then goes right and down,
// since the offsets never fall below zero.
QRect fitted_geometry(const QRect& area, QSize wanted, const QMargins& frame, QSize minimum) {
  const int extra_w = frame.left() + frame.right();
  const int extra_h = frame.top() + frame.bottom();
  const int w = std::max(minimum.width(), std::min(wanted.width(), area.width() - extra_w));
  const int h = std::max(minimum.height(), std::min(wanted.height(), area.height() - extra_h));
  const int x = area.x() + std::max(0, (area.width() - w - extra_w) / 2) + frame.left();
  const int y = area.y() + std::max(0, (area.height() - h - extra_h) / 2) + frame.top();
  return {x, y, w, h};
}

// The window opens inside the available area of its screen: a small or
// scaled screen (1366 x 768 at 150 % leaves 911 x 512) would otherwise put
// its title bar above the screen and its bottom below it.
void MainWindow::fit_to_screen() {
  const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect area = s->availableGeometry();
  const QRect frame = frameGeometry();
  const QRect inner = geometry();
  // The frame's thickness on each side, all zero while the window has no frame yet.
  const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                         frame.bottom() - inner.bottom());
  QRect fit = fitted_geometry(area, wanted_, margins, minimumSize());
  if (!center_) {
    // Not centred: only pulled inside, where it overflows.
    const int left = area.left() + margins.left();
    const int top = area.top() + margins.top();
    // QRect::right() is the last pixel inside, hence the + 1. For an area 911 wide from 0, a right
    // margin of 8 and a width of 600, the limit is 303, and 303 + 600 + 8 is 911.
    const int right = area.right() + 1 - margins.right() - fit.width();
    const int bottom = area.bottom() + 1 - margins.bottom() - fit.height();
    // std::clamp needs ordered bounds. When the window is larger than the area, max() makes both
    // equal, and the left and top edges stay visible.
    fit.moveTo(std::clamp(inner.x(), left, std::max(left, right)), std::clamp(inner.y(), top, std::max(top, bottom)));
  }
  resize(fit.size());
  // move() places the frame's corner, while `fit` describes the inside.
  move(fit.x() - margins.left(), fit.y() - margins.top());
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // 40 ticks of 50 ms wait at most two seconds for the frame, counted anew at each show.
  refits_left_ = 40;
  refit_.start();
}

// Also works from between two steps: 1.2 goes up to 1.25 and down to 1.1. At either end of the
// table the factor stays there.
double next_zoom(double current, bool up) {
  // The steps a browser's zoom keys go through.
  static constexpr double kSteps[] = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                      1.25, 1.5,  1.75, 2.0, 2.5,  3.0, 4.0, 5.0};
  // A factor read back slightly off its step still counts as that step: 1.0999999 goes up to 1.25,
  // not to 1.1 again.
  constexpr double kNear = 0.001;
  if (up) {
    for (double step : kSteps) {
      if (step > current + kNear) return step;
    }
    return kSteps[std::size(kSteps) - 1];
  }
  for (auto it = std::rbegin(kSteps); it != std::rend(kSteps); ++it) {
    if (*it < current - kNear) return *it;
  }
  return kSteps[0];
}

// Ctrl+plus (also Ctrl+= and the keypad's plus), Ctrl+minus and Ctrl+0
// zoom the page as a browser's keys do; Ctrl+wheel zooms already.
void MainWindow::add_zoom_keys() {
  const auto bind = [this](const QKeySequence& keys, auto act) {
    auto* shortcut = new QShortcut(keys, this);
    // The keys must also work while the focus is in the web view.
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, this, act);
  };
  const auto zoom_in = [this] { view_->setZoomFactor(next_zoom(view_->zoomFactor(), true)); };
  const auto zoom_out = [this] { view_->setZoomFactor(next_zoom(view_->zoomFactor(), false)); };
  const auto reset = [this] { view_->setZoomFactor(1.0); };
  // Plus is Shift+= on most layouts: the key comes with Shift held.
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  const Qt::KeyboardModifiers shift = Qt::ControlModifier | Qt::ShiftModifier;
  const Qt::KeyboardModifiers keypad = Qt::ControlModifier | Qt::KeypadModifier;
  for (auto keys : {QKeyCombination(ctrl, Qt::Key_Plus), QKeyCombination(shift, Qt::Key_Plus),
                    QKeyCombination(ctrl, Qt::Key_Equal), QKeyCombination(keypad, Qt::Key_Plus)}) {
    bind(QKeySequence(keys), zoom_in);
  }
  // With Shift held, the minus key arrives as an underscore on layouts such as the US one.
  for (auto keys : {QKeyCombination(ctrl, Qt::Key_Minus), QKeyCombination(shift, Qt::Key_Underscore),
                    QKeyCombination(keypad, Qt::Key_Minus)}) {
    bind(QKeySequence(keys), zoom_out);
  }
  for (auto keys : {QKeyCombination(ctrl, Qt::Key_0), QKeyCombination(keypad, Qt::Key_0)}) {
    bind(QKeySequence(keys), reset);
  }
}

WindowState MainWindow::state() const {
  const double dpr = devicePixelRatioF();
  // Qt measures in logical pixels. At a ratio of 1.5, a width of 801 gives 1201.5, which rounds to
  // 1202.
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
  // The constructor's setFixedSize makes both limits equal, which marks a window that cannot be
  // resized.
  s.resizable = minimumSize() != maximumSize();
  s.decorated = !(windowFlags() & Qt::FramelessWindowHint);
  s.closable = windowFlags() & Qt::WindowCloseButtonHint;
  s.maximizable = windowFlags() & Qt::WindowMaximizeButtonHint;
  s.minimizable = windowFlags() & Qt::WindowMinimizeButtonHint;
  s.always_on_top = windowFlags() & Qt::WindowStaysOnTopHint;
  s.enabled = isEnabled();
  // Lightness runs from 0 to 255, so the darker half counts as dark.
  s.theme = palette().color(QPalette::Window).lightness() < 128 ? "dark" : "light";
  return s;
}

}  // namespace dorvex::shell
