/*
 * Builds one icon from several resource images, so that Qt can choose the size that suits each
 * use.
 */
#include "shell/icons.h"

#include <QFile>
#include <QImage>
#include <QPixmap>

namespace dorvex::shell {

QIcon app_icon() {
  QIcon icon;
  QFile raw(QStringLiteral(":/dorvex-icons/16x16.rgba"));
  if (raw.open(QIODevice::ReadOnly)) {
    const QByteArray pixels = raw.readAll();
    // 16 x 16 pixels of 4 bytes are 1024 bytes; the image would read past the end of a shorter
    // file.
    if (pixels.size() == 16 * 16 * 4) {
      // copy(): the image must not outlive `pixels`.
      QImage image(reinterpret_cast<const uchar*>(pixels.constData()), 16, 16, 16 * 4, QImage::Format_RGBA8888);
      icon.addPixmap(QPixmap::fromImage(image.copy()));
    }
  }
  for (const char* file : {"32x32.png", "128x128.png", "128x128@2x.png"}) {
    icon.addFile(QStringLiteral(":/dorvex-icons/") + QLatin1String(file));
  }
  return icon;
}

}  // namespace dorvex::shell
