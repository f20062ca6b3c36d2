#include "platform/ui/application.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QMetaObject>
#include <QPluginLoader>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/no_destructor.h"
#include "platform/threads.h"
#include "platform/system_log.h"

// Last: its macros (None, Bool, Status) would rename what the headers above declare.
#include <X11/Xlib.h>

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

// How long a display server may take for what the window system needs of it before its first window
// (connecting, its whole setup reply, the first requests): one that accepts and never answers, or
// answers part of it, would hold the program for ever.
constexpr auto ServerAnswerTime = std::chrono::seconds(5);

// The time the program has run, as the bound on a server's answer counts it: steady time in short steps,
// a step that took far longer than asked (the process was stopped, the machine slept) counted as a short
// one. The program's own stops are no silence of the server's.
class RunningTime {
 public:
  static constexpr auto Step = std::chrono::milliseconds(100);

  // The running time since the last call (or the making).
  std::chrono::steady_clock::duration Advance() {
    const auto now = std::chrono::steady_clock::now();
    const auto step = std::min<std::chrono::steady_clock::duration>(now - last_, LongestStep);
    last_ = now;
    return step;
  }

 private:
  static constexpr auto LongestStep = std::chrono::milliseconds(500);
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Waits on `changed` (its mutex held by `lock`) until `done` holds or `bound` of running time has
// passed; true when done.
template <typename Done>
bool WaitRunning(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 std::chrono::steady_clock::duration bound, Done done) {
  RunningTime clock;
  std::chrono::steady_clock::duration waited{};
  while (!done()) {
    if (waited >= bound) return false;
    changed.wait_for(lock, RunningTime::Step);
    waited += clock.Advance();
  }
  return true;
}

// Why a display cannot be used: `silent` when its server did not answer in time, which the window
// system, trying it first, would wait for without end.
struct Refusal {
  std::string why;
  bool silent = false;
};

std::string X11Silence(const std::string& display) { return "the display \"" + display + "\" does not answer"; }

std::string WaylandSilence(const std::string& display) {
  return "the Wayland display \"" + (display.empty() ? std::string("wayland-0") : display) + "\" does not answer";
}

// Why the X display `display` cannot be used, or none when it can: connected as the window system
// connects (the same library with the same name lookup, connection and authorisation), on a thread of
// its own, so that the wait for the server's whole setup reply has a bound. A connection still
// waiting then is left to its thread, which the end of the program ends.
std::optional<Refusal> X11DisplayUnusable(const std::string& display) {
  if (display.empty()) return Refusal{"no display (DISPLAY is not set)"};
  struct Attempt {
    std::mutex mutex;  // guards connected
    std::condition_variable done;
    std::optional<bool> connected;
  };
  auto attempt = std::make_shared<Attempt>();
  // The library prints a refusing server's reason itself: entries of their own, escaped.
  const Platform::LibraryOutputAsEntries libraryOutput;
  Platform::StartThread([attempt, display] {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    std::lock_guard<std::mutex> lock(attempt->mutex);
    attempt->connected = connected;
    attempt->done.notify_all();
  });
  std::unique_lock<std::mutex> lock(attempt->mutex);
  if (!WaitRunning(lock, attempt->done, ServerAnswerTime, [&] { return attempt->connected.has_value(); }))
    return Refusal{X11Silence(display), true};
  if (!*attempt->connected) return Refusal{"cannot connect to the display \"" + display + "\""};
  return std::nullopt;
}

// The socket of the Wayland display `display` (not empty): its name in `runtimeFolder` unless absolute;
// empty when there is none to name.
std::string WaylandSocketPath(const std::string& display, const std::string& runtimeFolder) {
  if (display[0] == '/') return display;
  return runtimeFolder.empty() ? std::string() : runtimeFolder + "/" + display;
}

// Connects `fd` to the stream socket at `path`; false, errno set, when it cannot.
bool ConnectLocal(int fd, const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  path.copy(address.sun_path, path.size());
  return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Why the Wayland display `display` (its socket's name, in `runtimeFolder` unless absolute; "wayland-0"
// when unset, as the Wayland library takes it) cannot be used, or none when it can.
std::optional<Refusal> WaylandDisplayUnusable(std::string display, const std::string& runtimeFolder) {
  const std::string silence = WaylandSilence(display);
  if (display.empty()) display = "wayland-0";
  const std::string path = WaylandSocketPath(display, runtimeFolder);
  const std::string refusal = "cannot connect to the Wayland display \"" + display + "\"";
  if (path.empty()) return Refusal{refusal + " (XDG_RUNTIME_DIR is not set)"};
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Refusal{refusal};
  // A compositor that stopped taking connections leaves its queue full, and a connection would wait
  // for room without end: the same bound.
  timeval bound{std::chrono::seconds(ServerAnswerTime).count(), 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  const bool connected = ConnectLocal(fd, path);
  const int error = errno;
  close(fd);
  if (!connected) return Refusal{error == EAGAIN ? silence : refusal, error == EAGAIN};
  return std::nullopt;
}

// A connection of the start's own to the display server the window system starts on, which asks it
// for answers. Each call may wait on the server without end.
class ServerLine {
 public:
  virtual ~ServerLine() = default;
  // Connects, anew after the first time; false when the server cannot be reached or refuses.
  virtual bool Connect() = 0;
  // Asks for an answer and waits for it; false when the connection has ended.
  virtual bool RoundTrip() = 0;
};

class X11Line : public ServerLine {
 public:
  explicit X11Line(std::string display) : display_(std::move(display)) {}
  ~X11Line() override {
    if (connection_) xcb_disconnect(connection_);
  }
  X11Line(const X11Line&) = delete;
  X11Line& operator=(const X11Line&) = delete;

  bool Connect() override {
    if (connection_) xcb_disconnect(connection_);
    connection_ = xcb_connect(display_.c_str(), nullptr);
    return xcb_connection_has_error(connection_) == 0;
  }
  bool RoundTrip() override {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return xcb_connection_has_error(connection_) == 0;
  }

 private:
  std::string display_;
  xcb_connection_t* connection_ = nullptr;
};

// The Wayland protocol spoken on the socket itself: a round trip is the display's "sync" request,
// answered by the "done" event of the callback it makes.
class WaylandLine : public ServerLine {
 public:
  explicit WaylandLine(std::string path) : path_(std::move(path)) {}
  ~WaylandLine() override {
    if (fd_ >= 0) close(fd_);
  }
  WaylandLine(const WaylandLine&) = delete;
  WaylandLine& operator=(const WaylandLine&) = delete;

  bool Connect() override {
    if (fd_ >= 0) close(fd_);
    nextId_ = 2;
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd_ >= 0 && ConnectLocal(fd_, path_);
  }
  bool RoundTrip() override {
    const std::uint32_t callback = nextId_++;  // the client's new objects take the next free number
    const std::uint32_t sync[3] = {DisplayObject, 12u << 16, callback};  // object, size and opcode 0, new id
    if (send(fd_, sync, sizeof sync, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof sync)) return false;
    for (;;) {
      std::uint32_t header[2];
      if (!Read(header, sizeof header)) return false;
      const std::size_t size = header[1] >> 16, opcode = header[1] & 0xFFFF;
      if (size < sizeof header || size % 4 != 0) return false;
      std::vector<char> arguments(size - sizeof header);
      if (!Read(arguments.data(), arguments.size())) return false;
      if (header[0] == callback && opcode == 0) return true;
      if (header[0] == DisplayObject && opcode == 0) return false;  // a protocol error ends the connection
    }
  }

 private:
  static constexpr std::uint32_t DisplayObject = 1;

  bool Read(void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t got = recv(fd_, bytes, size, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      bytes += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  std::string path_;
  int fd_ = -1;
  std::uint32_t nextId_ = 2;
};

// The display server the window system's start waits on, with a line of its own to it and the reason
// to give when it does not answer; none when the first plugin the window system tries needs no server.
struct WatchedServer {
  std::shared_ptr<ServerLine> line;
  std::string silence;
};

std::optional<WatchedServer> ServerToWatch() {
  for (const std::string& entry : PlatformCandidates()) {
    const std::string name = entry.substr(0, entry.find(':'));
    if (!HasPlatformPlugin(name)) continue;
    if (name == "xcb") {
      const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
      return WatchedServer{std::make_shared<X11Line>(display), X11Silence(display)};
    }
    if (name.rfind("wayland", 0) == 0) {
      const std::string display = qEnvironmentVariable("WAYLAND_DISPLAY").toStdString();
      const std::string path = WaylandSocketPath(display.empty() ? "wayland-0" : display,
                                                 qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString());
      return WatchedServer{std::make_shared<WaylandLine>(path), WaylandSilence(display)};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Ends a start that failed: says why through `startFailed` (only the first to come; another waits
// for the end), then ends the process with status 1, the standard streams flushed, instead of an
// abort: nothing of the half-made window system may run on. Any thread.
[[noreturn]] void EndFailedStart(const std::function<void(const std::string&)>& startFailed, const std::string& why) {
  static std::atomic_flag ending = ATOMIC_FLAG_INIT;
  if (ending.test_and_set())
    for (;;) pause();
  Platform::LibraryOutputAsEntries::StandardErrorBack();
  startFailed(why);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(1);
}

// Bounds the start's waits on the display server, which the window system makes without a bound of
// its own: a line of the watch's own asks the server for an answer every half second, and a question
// left unanswered for the bound of running time ends the start with the server's silence. The first
// connection's setup is the first answer, and only answered round trips are the next: a line the
// server ends is made again within the open question. A refused connection ends the watch: the server
// answered, and a server at its client limit may refuse the watch alone while it serves the window
// system (one that refuses the window system too makes it say why). What the program does meanwhile
// (its own start, however slow, or a stop) is no wait on the server. Made and disarmed on the main thread; the questions and the bound run on threads
// of their own. A question still open when disarmed is left to its thread, which the end of the
// program ends (a connection then still waiting keeps library output passed on).
class ServerWatch {
 public:
  ServerWatch(WatchedServer server, std::function<void(const std::string&)> startFailed) {
    Platform::StartThread([state = state_, line = std::move(server.line)] { Ask(*state, *line); });
    Platform::StartThread([state = state_, startFailed = std::move(startFailed), why = std::move(server.silence)] {
      std::unique_lock<std::mutex> lock(state->mutex);
      RunningTime clock;
      std::chrono::steady_clock::duration unanswered{};
      std::uint64_t seen = state->answers;
      while (!state->disarmed && !state->refused) {
        state->changed.wait_for(lock, RunningTime::Step);
        if (state->disarmed) break;  // the first windows came meanwhile
        const auto step = clock.Advance();
        if (!state->asking || state->answers != seen) {
          seen = state->answers;
          unanswered = {};
          continue;
        }
        unanswered += step;
        if (unanswered >= ServerAnswerTime) {
          lock.unlock();
          EndFailedStart(startFailed, why);
        }
      }
    });
  }
  ~ServerWatch() { Disarm(); }
  ServerWatch(const ServerWatch&) = delete;
  ServerWatch& operator=(const ServerWatch&) = delete;

  void Disarm() {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->disarmed = true;
    }
    state_->changed.notify_all();
  }

 private:
  static constexpr auto AskInterval = std::chrono::milliseconds(500);

  struct State {
    std::mutex mutex;  // guards the rest
    std::condition_variable changed;
    bool disarmed = false;
    bool asking = true;  // the connection is made first
    std::uint64_t answers = 0;
    bool refused = false;  // the server answered by refusing a connection of the watch's
  };

  static bool Connect(ServerLine& line) {
    // The library prints a refusing server's reason itself: entries of their own, escaped, whenever
    // the line is connected.
    const Platform::LibraryOutputAsEntries libraryOutput;
    return line.Connect();
  }

  static void Ask(State& state, ServerLine& line) {
    bool open = Connect(line), answered = open;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(state.mutex);
        if (answered) {
          state.asking = false;
          ++state.answers;
        }
        state.refused = !open;
        state.changed.notify_all();
        if (!open || state.changed.wait_for(lock, AskInterval, [&] { return state.disarmed; })) return;
        state.asking = true;
      }
      answered = line.RoundTrip();
      if (answered) continue;
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.disarmed) return;
      }
      // Made again at once, asked a pause later: a server that ends every line is not asked in a loop.
      open = Connect(line);
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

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
    EndFailedStart(watch->startFailed_, why + " cannot start: " + message.toStdString());
  }


 public:
  // A display connection the window system's library found ended, while the start is not over: the
  // start's failure. Returns when the start is over. Any thread.
  static void DisplayEnded(const std::string& why) {
    std::function<void(const std::string&)> startFailed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (active_) startFailed = active_->startFailed_;
    }
    if (startFailed) EndFailedStart(startFailed, why);
  }

 private:
  static inline std::mutex mutex_;  // guards active_ and held_
  static inline StartWatch* active_ = nullptr;
  static inline QtMessageHandler previous_ = nullptr;  // one watch at a time
  std::vector<Held> held_;
  std::function<void(const std::string&)> startFailed_;
};

// Xlib ends the process when the server ends a display connection or dies, after printing why on
// standard error as it is, outside the log's entries. While the start is not over, that is the start's
// failure; later, an entry says it before the end. (From the window system's connection made to the
// end of its making, its own handler stands: the library's words are then passed on as entries, and
// the start ends without its message.)
int DisplayConnectionEnded(Display* display) {
  const std::string why =
      std::string("the display \"") + (display ? DisplayString(display) : "") + "\" ended its connection";
  StartWatch::DisplayEnded(why);
  SystemLog("The window system cannot go on: " + why);
  // With status 1, as the library ends; as a failed start, without destroying what the window system's
  // threads may still be in.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(1);
}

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
    std::optional<Refusal> refusal;
    if (!HasPlatformPlugin(name))
      refusal = Refusal{"no window system plugin \"" + name + "\""};
    else if (name == "xcb")
      refusal = X11DisplayUnusable(variable("DISPLAY"));
    else if (name.rfind("wayland", 0) == 0)
      refusal = WaylandDisplayUnusable(variable("WAYLAND_DISPLAY"), variable("XDG_RUNTIME_DIR"));
    if (!refusal) return std::nullopt;  // offscreen and the like need no display of the session
    // The window system would wait for a silent server, never trying the next plugin.
    if (refusal->silent) return refusal->why;
    why += (why.empty() ? "" : "; ") + refusal->why;
  }
  return why.empty() ? std::string("no window system plugin named in QT_QPA_PLATFORM") : why;
}

int ApplicationMain(int argc, char** argv,
                    const std::function<std::unique_ptr<ApplicationDelegate>()>& makeDelegate,
                    const std::function<void(const std::string& why)>& startFailed) {
  // Qt keeps references to both for the application's life.
  static int count = argc;
  qInstallMessageHandler(&WriteQtMessage);
  (void)XSetIOErrorHandler(&DisplayConnectionEnded);
  StartWatch watch(startFailed);
  // The display server checked before may stop answering now (the window system connects anew): until
  // the launch hook has shown the first windows, its answers have the same bound.
  std::shared_ptr<ServerWatch> serverWatch;
  std::unique_ptr<QApplication> application;
  {
    // The window system's libraries print a display server's words themselves (Xlib a refusing
    // server's reason) while they connect: entries of their own, escaped. So does the font library
    // with its configuration's file names, which it reads with the first font: read here. (The watch's
    // connections pass on their own library's words.)
    const Platform::LibraryOutputAsEntries libraryOutput;
    if (startFailed)
      if (std::optional<WatchedServer> server = ServerToWatch())
        serverWatch = std::make_shared<ServerWatch>(std::move(*server), startFailed);
    application = std::make_unique<QApplication>(count, argv);
    // Its X connection set a handler of its own, which ends with the library's raw words.
    (void)XSetIOErrorHandler(&DisplayConnectionEnded);
    (void)QFontDatabase::families();
  }
  watch.WatchWindows();
  std::unique_ptr<ApplicationDelegate> delegate = makeDelegate();
  SetApplicationDelegate(delegate.get());
  QMetaObject::invokeMethod(
      TheHub(), [d = delegate.get()] { d->ApplicationDidFinishLaunching(); }, Qt::QueuedConnection);
  if (serverWatch) QMetaObject::invokeMethod(TheHub(), [serverWatch] { serverWatch->Disarm(); }, Qt::QueuedConnection);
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
