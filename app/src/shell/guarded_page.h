#pragma once

#include <QWebEnginePage>

namespace dorvex::shell {

// The window's page: it stays on the program's own origin. Navigation
// elsewhere, frames, new windows and device permissions are refused;
// links leave only through the link handler, to the desktop's browser.
class GuardedPage : public QWebEnginePage {
 public:
  GuardedPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
};

// Whether the address is the program's own origin.
bool is_app_origin(const QUrl& url);

}  // namespace dorvex::shell
