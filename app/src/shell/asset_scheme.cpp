/*
 * Serves the page from the executable's resources under a URL scheme of its own. Once the scheme
 * is registered, a request is checked, its file is read whole, and the bytes go to the web engine
 * with their content type. HTML gets the policy inserted on the way.
 */
#include "shell/asset_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "main/app_context.h"
#include "main/app_origin.h"
#include "main/page_serving.h"

namespace dorvex::shell {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(QByteArray(kAppScheme.data(), kAppScheme.size()));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // A secure context like https, so that the page's storage and APIs
  // behave as they do on the web. The policy is not ignored.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void AssetScheme::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  // The path stays percent-encoded, so the asset check and the resource lookup see the same text.
  const std::string key = url.path(QUrl::FullyEncoded).toStdString();
  const bool own_host = classify_origin(url.scheme().toStdString(), url.host().toStdString(), url.port(),
                                        !url.userInfo().isEmpty()) == OriginKind::Local;
  if (job->requestMethod() != "GET" || !own_host || !is_page_asset(key)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QFile file(QStringLiteral(":/dorvex-page") + QString::fromStdString(key));
  if (!file.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QByteArray bytes = file.readAll();
  const std::string type = content_type_for(key);
  if (type.starts_with("text/html")) {
    const std::string html = with_csp_meta(std::string_view(bytes.constData(), bytes.size()), csp_);
    bytes = QByteArray(html.data(), static_cast<qsizetype>(html.size()));
  }
  // The engine reads the buffer after this method has returned; as a child of the job it lives as
  // long as the job does.
  auto* body = new QBuffer(job);
  body->setData(bytes);
  job->reply(QByteArray::fromStdString(type), body);
}

}  // namespace dorvex::shell
