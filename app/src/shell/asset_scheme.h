#pragma once

#include <QWebEngineUrlSchemeHandler>

#include <string>

namespace dorvex::shell {

// Registers the program's scheme; must run before the application object
// exists.
void register_app_scheme();

// Serves the embedded page files on dorvex://dorvex.localhost/: exactly the
// page's asset paths, GET only, decompressed from the executable's
// resources, HTML with the content-security policy put first into <head>.
// Every other request fails as not found.
class AssetScheme : public QWebEngineUrlSchemeHandler {
 public:
  AssetScheme(std::string csp, QObject* parent) : QWebEngineUrlSchemeHandler(parent), csp_(std::move(csp)) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::string csp_;
};

}  // namespace dorvex::shell
