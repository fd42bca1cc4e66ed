/*
 * Reads the page API script and Qt's web-channel client from the program's Qt resources and joins
 * them into one text, stopping with an error at the first step that fails.
 */
#include "shell/page_api_script.h"

#include <QFile>

namespace dorvex::shell {
namespace {

Result<QString> read_resource(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return fail("cannot read " + path.toStdString());
  return QString::fromUtf8(f.readAll());
}

}  // namespace

Result<QString> page_api_script() {
  auto api = read_resource(QStringLiteral(":/dorvex-shell/page_api.js"));
  if (!api) return std::move(api).take_error();
  auto channel = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!channel) return std::move(channel).take_error();
  QString script = *api;
  const QString marker = QStringLiteral("/*@QWEBCHANNEL@*/");
  // replace() changes nothing when the marker is absent, so the script would otherwise go out
  // without the client.
  if (!script.contains(marker)) return fail("the page API script has no place for the channel client");
  script.replace(marker, *channel);
  return script;
}

}  // namespace dorvex::shell
