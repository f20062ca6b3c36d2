#include "platform/ui/application.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QMetaObject>
#include <QPluginLoader>
#include <QThread>
#include <QWidget>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/common/no_destructor.h"
#include "platform/system_log.h"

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

// The platform plugins the window system tries, in its order: QT_QPA_PLATFORM's list, else its own
// choice for the session.
std::vector<std::string> PlatformCandidates() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  std::string list = chosen && *chosen ? chosen : "xcb";
  if (!(chosen && *chosen)) {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const QByteArray desktops = (qgetenv("XDG_CURRENT_DESKTOP") + ":" + qgetenv("XDG_SESSION_DESKTOP")).toLower();
    if (session && std::string(session) == "wayland" && !desktops.contains("gnome")) list = "wayland";
  }
  std::vector<std::string> candidates;
  for (const QString& entry : QString::fromStdString(list).split(u';', Qt::SkipEmptyParts))
    candidates.push_back(entry.trimmed().toStdString());
  return candidates;
}

// Whether a platform plugin answers to `name` (a key of its metadata, in any case), in the folders
// the window system looks in.
bool HasPlatformPlugin(const std::string& name) {
  QStringList folders;
  const QByteArray own = qgetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
  if (!own.isEmpty()) folders << QString::fromLocal8Bit(own);
  // As the window system's plugin search has them, without making its list before the application
  // exists.
  for (const QString& path : QString::fromLocal8Bit(qgetenv("QT_PLUGIN_PATH")).split(u':', Qt::SkipEmptyParts))
    folders << path + "/platforms";
  folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms";
  for (const QString& folder : folders) {
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
      QPluginLoader loader(file.absoluteFilePath());  // reads the metadata only
      const QJsonArray keys = loader.metaData().value("MetaData").toObject().value("Keys").toArray();
      for (const QJsonValue& key : keys)
        if (key.toString().compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) return true;
    }
  }
  return false;
}

// How long a local X server may take to answer the start of a connection.
constexpr int X11AnswerMilliseconds = 5000;

// Whether the local X server of `display` answers the start of a connection in time: one that accepts
// and never answers would hold xcb_connect, and the program, for ever. Displays on other hosts, and
// sockets that do not connect, are left to xcb_connect, which gives up by itself.
bool X11ServerAnswers(const std::string& display) {
  char* host = nullptr;
  int number = 0;
  if (!xcb_parse_display(display.c_str(), &host, &number, nullptr)) return true;
  const std::string hostName = host ? host : "";
  std::free(host);
  if (!hostName.empty() && hostName != "unix") return true;
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  int fd = -1;
  // The abstract name first, then the file, as the X library tries them.
  for (const bool abstract : {true, false}) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) return true;
    path.copy(address.sun_path + offset, path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) break;
    close(fd);
    fd = -1;
  }
  if (fd < 0) return true;
  // The start of a connection without authorisation: little-endian, protocol 11.0. Any answer, a
  // refusal included, is an answer.
  const unsigned char start[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bool answered = send(fd, start, sizeof start, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof start);
  if (answered) {
    pollfd wait{fd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&wait, 1, X11AnswerMilliseconds);
    } while (ready < 0 && errno == EINTR);
    answered = ready > 0;
  }
  close(fd);
  return answered;
}

// Why the X display `display` cannot be used, or none when it can.
std::optional<std::string> X11DisplayUnusable(const std::string& display) {
  if (display.empty()) return std::string("no display (DISPLAY is not set)");
  if (!X11ServerAnswers(display)) return "the display \"" + display + "\" does not answer";
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool failed = xcb_connection_has_error(connection) != 0;
  xcb_disconnect(connection);
  if (failed) return "cannot connect to the display \"" + display + "\"";
  return std::nullopt;
}

// Why the Wayland display `display` (its socket's name, in `runtimeFolder` unless absolute; "wayland-0"
// when unset, as the Wayland library takes it) cannot be used, or none when it can.
std::optional<std::string> WaylandDisplayUnusable(std::string display, const std::string& runtimeFolder) {
  if (display.empty()) display = "wayland-0";
  const std::string path = display[0] == '/' ? display : runtimeFolder + "/" + display;
  const std::string refusal = "cannot connect to the Wayland display \"" + display + "\"";
  if (display[0] != '/' && runtimeFolder.empty()) return refusal + " (XDG_RUNTIME_DIR is not set)";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return refusal;
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return refusal;
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  if (!connected) return refusal;
  return std::nullopt;
}

// Qt's own messages (its warnings name plugins, fonts, folders and variables of the environment): entries
// of the system log like the program's own, escaped, and written at once, so that a fatal one is in the
// log before the process aborts.
void WriteQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  SystemLog(qFormatLogMessage(type, context, message).toStdString());
}

// Hears the window system's messages while it starts: a fatal one ends the process with the caller's
// words instead of an abort, and the others are held back until the start is over, so that a failed
// start says one thing. Made on the main thread; lives until the first window is shown.
class StartWatch : public QObject {
 public:
  explicit StartWatch(std::function<void(const std::string&)> startFailed) : startFailed_(std::move(startFailed)) {
    if (!startFailed_) return;
    active_ = this;
    previous_ = qInstallMessageHandler(&StartWatch::Handle);
  }
  ~StartWatch() override { Stop(); }

  // From here on the application exists: the first shown window ends the start.
  void WatchWindows() {
    if (active_ == this) qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
      Stop();
    return false;
  }

 private:
  struct Held {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString message;
  };

  void Stop() {
    if (active_ != this) return;
    qInstallMessageHandler(previous_);
    std::vector<Held> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      active_ = nullptr;
      held.swap(held_);
    }
    if (qApp) qApp->removeEventFilter(this);
    for (const Held& h : held) {
      const QMessageLogContext context(h.file.constData(), h.line, h.function.constData(), h.category.constData());
      previous_(h.type, context, h.message);
    }
  }

  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    StartWatch* watch = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      watch = active_;
      if (watch && type != QtFatalMsg) {
        watch->held_.push_back({type, context.file, context.function, context.category, context.line, message});
        return;
      }
    }
    if (!watch) {  // raced the end of the start
      previous_(type, context, message);
      return;
    }
    // Named once made; while it is made, the first of the session's candidates that is there.
    std::string name = QGuiApplication::platformName().toStdString();
    for (const std::string& entry : PlatformCandidates()) {
      if (!name.empty()) break;
      if (HasPlatformPlugin(entry.substr(0, entry.find(':')))) name = entry.substr(0, entry.find(':'));
    }
    std::string why = "the window system";
    if (!name.empty()) why += " \"" + name + "\"";
    watch->startFailed_(why + " cannot start: " + message.toStdString());
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);  // in place of the abort: nothing of the half-made window system may run on
  }

  static inline std::mutex mutex_;  // guards active_ and held_
  static inline StartWatch* active_ = nullptr;
  static inline QtMessageHandler previous_ = nullptr;  // one watch at a time
  std::vector<Held> held_;
  std::function<void(const std::string&)> startFailed_;
};

}  // namespace

ApplicationDelegate::~ApplicationDelegate() = default;

std::optional<std::string> WindowSystemUnavailable() {
  const auto variable = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  if (variable("QT_QPA_PLATFORM").empty() && variable("DISPLAY").empty() && variable("WAYLAND_DISPLAY").empty())
    return std::string("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  // The window system ends the process when none of the platform plugins it tries can start (a named
  // plugin that is missing, a display that nobody serves): try the same first, so that the caller can
  // say why.
  std::string why;
  for (const std::string& entry : PlatformCandidates()) {
    const std::string name = entry.substr(0, entry.find(':'));
    std::optional<std::string> refusal;
    if (!HasPlatformPlugin(name))
      refusal = "no window system plugin \"" + name + "\"";
    else if (name == "xcb")
      refusal = X11DisplayUnusable(variable("DISPLAY"));
    else if (name.rfind("wayland", 0) == 0)
      refusal = WaylandDisplayUnusable(variable("WAYLAND_DISPLAY"), variable("XDG_RUNTIME_DIR"));
    if (!refusal) return std::nullopt;  // offscreen and the like need no display of the session
    why += (why.empty() ? "" : "; ") + *refusal;
  }
  return why.empty() ? std::string("no window system plugin named in QT_QPA_PLATFORM") : why;
}

int ApplicationMain(int argc, char** argv,
                    const std::function<std::unique_ptr<ApplicationDelegate>()>& makeDelegate,
                    const std::function<void(const std::string& why)>& startFailed) {
  // Qt keeps references to both for the application's life.
  static int count = argc;
  qInstallMessageHandler(&WriteQtMessage);
  StartWatch watch(startFailed);
  auto application = std::make_unique<QApplication>(count, argv);
  watch.WatchWindows();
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
