#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <algorithm>

#include <QApplication>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "main/app_origin.h"
#include "main/context_thread.h"
#include "main/dispatcher.h"
#include "main/facility_list.h"
#include "installer/updater.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "shell/app_setup.h"
#include "shell/asset_scheme.h"
#include "shell/bridge.h"
#include "shell/icons.h"
#include "shell/main_window.h"
#include "shell/page_api_script.h"
#include "shell/qt_app_handle.h"
#include "shell/qt_facility_host.h"

namespace dorvex::shell {
namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(kStartupFailureStatus);
}

// Until the window stands, a fatal message from Qt (no display, no
// platform plugin) is a start-up failure like any other.
void startup_messages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  if (type == QtFatalMsg) die("error while running the application: the window system is not available");
}

// The web profile keeps the page's local storage (its debug switch among
// it) in the program's data folder, across restarts.
QWebEngineProfile* make_profile(QObject* parent) {
  const auto data = platform::app_data_dir();
  if (!data || !platform::create_dirs(*data / "webview", 0700)) {
    std::fprintf(stderr, "warning: no data folder for the web view; its storage lasts this run only\n");
    return new QWebEngineProfile(parent);
  }
  auto* profile = new QWebEngineProfile(QStringLiteral("main"), parent);
  profile->setPersistentStoragePath(QString::fromStdString((*data / "webview").string()));
  profile->setCachePath(QString::fromStdString((*data / "webview" / "cache").string()));
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  return profile;
}

struct Window {
  QWebEngineProfile* profile = nullptr;
  MainWindow* window = nullptr;
  Bridge* bridge = nullptr;
  std::unique_ptr<FacilityHost> host;
  std::unique_ptr<FacilityCommands> facilities;
  AppHandlePtr handle;
};

// The shell's own exit once an installer runs: the event loop ends with the
// status and run_app's clean-up follows; the calling command never answers.
[[noreturn]] void exit_through_event_loop(int status) {
  QMetaObject::invokeMethod(qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

Result<Window> create_main_window(const AppContext& ctx, AsyncRuntime& runtime, const AppSetup& spec,
                                  std::shared_ptr<const Updater> updater) {
  const WindowConfig* config = nullptr;
  for (const auto& w : ctx.windows) {
    if (w.label == "main" && w.create) config = &w;
  }
  if (!config) return fail("the configuration has no window \"main\" to create");

  Window w;
  w.profile = make_profile(qApp);
  w.profile->installUrlSchemeHandler(QByteArray(kAppScheme.data(), kAppScheme.size()),
                                     new AssetScheme(ctx.csp, w.profile));
  w.window = new MainWindow(*config, w.profile);
  w.window->setWindowIcon(app_icon());
  QWebEnginePage* page = w.window->view()->page();

  auto script = page_api_script();
  if (!script) return std::move(script).take_error();
  QWebEngineScript api;
  api.setName(QStringLiteral("dorvex-page-api"));
  api.setInjectionPoint(QWebEngineScript::DocumentCreation);
  api.setWorldId(QWebEngineScript::MainWorld);
  api.setRunsOnSubFrames(false);
  api.setSourceCode(*script);
  page->scripts().insert(api);

  w.bridge = new Bridge(ctx.permissions, page, w.window);
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("dorvexBridge"), w.bridge);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);

  w.handle = std::make_shared<QtAppHandle>(w.bridge->shared_queue(), w.bridge, std::move(updater));
  w.host = std::make_unique<QtFacilityHost>(w.window);
  if (spec.wrap_facility_host) w.host = spec.wrap_facility_host(std::move(w.host));
  w.facilities = std::make_unique<FacilityCommands>(
      *w.host, AppIdentity{ctx.product_name, ctx.version_text, ctx.identifier});
  w.bridge->set_facilities(w.facilities.get());
  w.bridge->set_handler(spec.make_handler(runtime, w.handle));

  const QString url = QStringLiteral("%1://%2/%3")
                          .arg(QString::fromUtf8(kAppScheme.data(), kAppScheme.size()),
                               QString::fromUtf8(kAppHost.data(), kAppHost.size()),
                               QString::fromStdString(config->url));
  page->setUrl(QUrl(url));
  if (config->visible) w.window->show();
  return w;
}

}  // namespace

void run_app(int argc, char** argv, AppSetup spec) {
  // The facilities, in the order they start: shell, dialog, updater.
  std::shared_ptr<Updater> updater;
  // The program's own start arguments, read before Qt takes its own out.
  const std::vector<std::string> start_args(argv + std::min(argc, 1), argv + argc);
  FacilityList facilities;
  facilities.add("shell", nullptr);
  facilities.add("dialog", nullptr);
  facilities.add("updater", [&updater, &start_args](const AppContext& ctx) -> Status {
    auto made = make_updater(ctx.plugins.value("updater", nlohmann::json()), ctx.version_text, ctx.product_name);
    if (!made) return std::move(made).take_error();
    updater = std::make_shared<Updater>(std::move(*made));
    updater->start_args = start_args;
    updater->exit_program = &exit_through_event_loop;
    return {};
  });

  // The application context (configuration, names, version), built on a
  // thread with a large stack.
  std::optional<Result<AppContext>> built;
  const Status thread = run_on_big_stack("app-context", [&] { built.emplace(build_app_context(spec.config)); });
  if (!thread) die(thread.error());
  if (!*built) die("the application context failed during its creation: " + built->error());
  const AppContext& ctx = built->value();

  // The Qt application and its event loop; the facilities start on it.
  const QtMessageHandler previous = qInstallMessageHandler(&startup_messages);
  register_app_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto app = std::make_unique<QApplication>(argc, argv);
  QApplication::setApplicationName(QString::fromStdString(ctx.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(ctx.version_text));
  QGuiApplication::setDesktopFileName(QString::fromStdString(ctx.identifier));
  if (auto s = facilities.init_all(ctx); !s) die("error while running the application: " + s.error());

  // Never destroyed: tasks still running at exit are abandoned with it.
  auto* runtime = new AsyncRuntime();

  // The window "main" with its page and bridge, then the background sync
  // loop.
  auto window = create_main_window(ctx, *runtime, spec, updater);
  if (!window) die("error while setting up the application: " + window.error());
  qInstallMessageHandler(previous);
  setup_hook(*runtime, window->handle, spec.sync_pass);

  // Runs until the last window has closed.
  const int status = app->exec();

  // Close the page and its profile properly, so that the web view's storage
  // is written out, then leave at once: worker tasks in flight are
  // abandoned, not joined, and nothing else runs at exit.
  window->bridge->shared_queue()->close();
  delete window->window;
  delete window->profile;
  app.reset();
  std::fflush(nullptr);
  std::_Exit(status);
}

void app_main(int argc, char** argv) {
  AppSetup spec;
  spec.sync_pass = background_sync_pass();
  spec.make_handler = [](AsyncRuntime& runtime, AppHandlePtr handle) -> CommandHandler {
    auto dispatcher = std::make_shared<Dispatcher>(runtime, std::move(handle));
    return [dispatcher](const std::string& name, const nlohmann::json& args, Reply reply) {
      return dispatcher->invoke_handler(name, args, std::move(reply));
    };
  };
  run_app(argc, argv, std::move(spec));
}

}  // namespace dorvex::shell
