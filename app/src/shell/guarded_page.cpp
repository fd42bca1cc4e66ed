#include "shell/guarded_page.h"

#include "main/app_origin.h"

namespace dorvex::shell {

bool is_app_origin(const QUrl& url) {
  return classify_origin(url.scheme().toStdString(), url.host().toStdString(), url.port(),
                         !url.userInfo().isEmpty()) == OriginKind::Local;
}

GuardedPage::GuardedPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, Feature feature) {
            setFeaturePermission(origin, feature, PermissionDeniedByUser);
          });
}

bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  // The page has no frames of its own; a frame could only bring in
  // content that should not reach the bridge.
  if (!is_main_frame) return false;
  return is_app_origin(url);
}

QWebEnginePage* GuardedPage::createWindow(WebWindowType) { return nullptr; }

}  // namespace dorvex::shell
