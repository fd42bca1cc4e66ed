// The baseline of the window start-up benchmark: a bare Qt WebEngine
// window of the same size showing the same page files straight from disk,
// with none of the program's start-up, scheme, bridge or policy.
//   usage: bare-webengine-window PAGE_DIR
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  QWebEngineView view;
  view.setWindowTitle(QStringLiteral("bare window"));
  view.resize(720, 620);
  view.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/index.html")));
  view.show();
  return app.exec();
}
