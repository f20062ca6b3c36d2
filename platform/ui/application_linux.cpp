#include "platform/ui/application.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <QWidget>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "core/common/no_destructor.h"

namespace Platform::UI {

namespace {

// The delegate's link to the application: lives on the main thread until the process ends.
class Hub : public QObject {
 public:
  void Attach(ApplicationDelegate* delegate) {
    delegate_ = delegate;
    terminating_ = false;
    if (connected_) return;
    connected_ = true;
    auto* app = qApp;
    // The target system ends an application only when its delegate says so.
    app->setQuitOnLastWindowClosed(false);
    app->installEventFilter(this);
    QObject::connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive && delegate_) delegate_->ApplicationDidBecomeActive();
    });
    QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] { SendWillTerminate(); });
  }

  void Terminate() {
    if (terminating_) return;
    terminating_ = true;
    SendWillTerminate();
    QCoreApplication::exit(0);
  }

  void SendWillTerminate() {
    if (willTerminateSent_) return;
    willTerminateSent_ = true;
    if (delegate_) delegate_->ApplicationWillTerminate();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A window closed: once the action that closed it is done (it may open another), ask whether
    // the application ends.
    if (event->type() == QEvent::Close && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() &&
        !checkPosted_) {
      checkPosted_ = true;
      QMetaObject::invokeMethod(
          this,
          [this] {
            checkPosted_ = false;
            if (!delegate_ || terminating_ || AnyWindowVisible()) return;
            if (delegate_->ApplicationShouldTerminateAfterLastWindowClosed()) Terminate();
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  static bool AnyWindowVisible() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      const Qt::WindowType type = widget->windowType();
      if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop) continue;
      if (widget->isVisible()) return true;
    }
    return false;
  }

  ApplicationDelegate* delegate_ = nullptr;
  bool connected_ = false;
  bool terminating_ = false;
  bool willTerminateSent_ = false;
  bool checkPosted_ = false;
};

Hub* TheHub() {
  // Made on the main thread at the first hook; never destroyed (the application outlives no one).
  static Common::NoDestructor<Hub> hub;
  return hub.get();
}

QWidget* MainWindowOrAny() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->windowType() != Qt::Popup && widget->windowType() != Qt::ToolTip) return widget;
  return nullptr;
}

}  // namespace

ApplicationDelegate::~ApplicationDelegate() = default;

std::optional<std::string> WindowSystemUnavailable() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  // A chosen platform plugin (such as "offscreen") needs no display of the session.
  if (set("QT_QPA_PLATFORM")) return std::nullopt;
  if (set("DISPLAY")) {
    // The window system ends the process when it cannot connect (a stale DISPLAY of an old session):
    // try the same connection first, so that the caller can say why.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed) return "cannot connect to the display \"" + std::string(std::getenv("DISPLAY")) + "\"";
    return std::nullopt;
  }
  if (set("WAYLAND_DISPLAY")) return std::nullopt;
  return std::string("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
}

int ApplicationMain(int argc, char** argv,
                    const std::function<std::unique_ptr<ApplicationDelegate>()>& makeDelegate) {
  // Qt keeps references to both for the application's life.
  static int count = argc;
  auto application = std::make_unique<QApplication>(count, argv);
  std::unique_ptr<ApplicationDelegate> delegate = makeDelegate();
  SetApplicationDelegate(delegate.get());
  QMetaObject::invokeMethod(
      TheHub(), [d = delegate.get()] { d->ApplicationDidFinishLaunching(); }, Qt::QueuedConnection);
  const int code = QApplication::exec();
  TheHub()->SendWillTerminate();
  SetApplicationDelegate(nullptr);
  // Windows go before the application that shows them.
  delegate.reset();
  application.reset();
  return code;
}

void SetApplicationDelegate(ApplicationDelegate* delegate) {
  if (qApp) TheHub()->Attach(delegate);
}

bool HaveApplication() { return qApp != nullptr; }

bool IsMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool PostToMainThread(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !work) return false;
  return QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void ActivateIgnoringOtherApps() {
  QWidget* window = MainWindowOrAny();
  if (!window) return;
  window->raise();
  window->activateWindow();
}

void Terminate() {
  if (qApp) TheHub()->Terminate();
}

void RequestUserAttention() {
  if (QWidget* window = MainWindowOrAny()) QApplication::alert(window);
}

void Beep() { QApplication::beep(); }

bool PerformStandardAction(const char* name, QObject*) {
  if (!name || !qApp) return false;
  const std::string action = name;
  if (action == "terminate:") {
    Terminate();
    return true;
  }
  if (action == "hide:") {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible() && widget->windowType() != Qt::Popup) widget->showMinimized();
    return true;
  }
  if (action == "performClose:" || action == "performMiniaturize:") {
    if (QWidget* window = QApplication::activeWindow())
      action == "performClose:" ? static_cast<void>(window->close()) : window->showMinimized();
    return true;
  }
  if (action == "copy:" || action == "selectAll:") {
    const char* method = action == "copy:" ? "copy" : "selectAll";
    QWidget* focus = QApplication::focusWidget();
    // Only text controls have these; elsewhere the command does nothing.
    if (focus && focus->metaObject()->indexOfMethod(QByteArray(method) + "()") >= 0)
      QMetaObject::invokeMethod(focus, method);
    return true;
  }
  return false;
}

}  // namespace Platform::UI
