#include "platform/ui/windows.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <vector>

#include "core/common/no_destructor.h"

namespace Platform::UI {

namespace {

// The bottom edge of the main screen in Qt's coordinates, where the target system's y is 0.
int ScreenBottom() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return 0;
  const QRect area = screen->geometry();
  return area.y() + area.height();
}

struct Margins {
  int left = 0, top = 0, right = 0, bottom = 0;
};

Margins FrameMargins(const QWidget* window) {
  if (!window->isVisible()) {
    // A hidden window's frame is what the window system will give it: ask its native window (made
    // now when it has none yet; it stays hidden).
    if (window->isWindow()) (void)const_cast<QWidget*>(window)->winId();
    const QWindow* handle = window->windowHandle();
    if (!handle) return {};
    const QMargins m = handle->frameMargins();
    return {m.left(), m.top(), m.right(), m.bottom()};
  }
  const QRect frame = window->frameGeometry();
  const QRect inner = window->geometry();
  return {inner.x() - frame.x(), inner.y() - frame.y(), (frame.x() + frame.width()) - (inner.x() + inner.width()),
          (frame.y() + frame.height()) - (inner.y() + inner.height())};
}

// The frame in Qt's coordinates (y downwards), also for a hidden window.
QRect FrameGeometry(const QWidget* window) {
  if (window->isVisible()) return window->frameGeometry();
  const Margins m = FrameMargins(window);
  return window->geometry().adjusted(-m.left, -m.top, m.right, m.bottom);
}

int Round(double value) { return static_cast<int>(std::lround(value)); }

const char* const MovableProperty = "movableByWindowBackground";

// Moves windows that are dragged by their background.
class BackgroundMover : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress) return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!window->property(MovableProperty).toBool()) return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    if (QWindow* handle = window->windowHandle()) return handle->startSystemMove();
    return false;
  }
};

BackgroundMover* Mover() {
  static Common::NoDestructor<BackgroundMover> mover;
  return mover.get();
}

// One modal run: its loop and whether it was ended (the first end gives the code).
struct ModalRun {
  QEventLoop* loop;
  QPointer<QWidget> window;
  bool ended = false;
};

std::vector<ModalRun*>& ModalRuns() {
  static Common::NoDestructor<std::vector<ModalRun*>> runs;  // main thread only
  return *runs;
}

void EndRun(ModalRun* run, int code) {
  if (run->ended) return;
  run->ended = true;
  run->loop->exit(code);
}

// Ends a modal run when its window closes or hides.
class ModalWatcher : public QObject {
 public:
  explicit ModalWatcher(ModalRun* run) : run_(run) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close || event->type() == QEvent::Hide) EndRun(run_, ModalResponseAbort);
    return false;
  }

 private:
  ModalRun* run_;
};

}  // namespace

Rect Frame(const QWidget* window) {
  const QRect frame = FrameGeometry(window);
  return {{static_cast<double>(frame.x()), static_cast<double>(ScreenBottom() - (frame.y() + frame.height()))},
          {static_cast<double>(frame.width()), static_cast<double>(frame.height())}};
}

Rect ContentRectForFrameRect(const QWidget* window, const Rect& frame) {
  const Margins m = FrameMargins(window);
  return {{frame.origin.x + m.left, frame.origin.y + m.bottom},
          {frame.size.width - m.left - m.right, frame.size.height - m.top - m.bottom}};
}

void SetFrameOrigin(QWidget* window, const Point& origin) {
  const QRect frame = FrameGeometry(window);
  // A window's position is that of its frame.
  window->move(Round(origin.x), ScreenBottom() - (Round(origin.y) + frame.height()));
}

void SetFrame(QWidget* window, const Rect& frame) {
  const Margins m = FrameMargins(window);
  window->resize(Round(frame.size.width) - m.left - m.right, Round(frame.size.height) - m.top - m.bottom);
  SetFrameOrigin(window, frame.origin);
}

double TitleBarHeight(const QWidget* window) {
  const Margins m = FrameMargins(window);
  return m.top + m.bottom;
}

void MakeKeyAndOrderFront(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
}

void OrderOut(QWidget* window) { window->hide(); }

void AddChildWindow(QWidget* parent, QWidget* child) {
  // Native handles are what the window system stacks; make them now.
  parent->winId();
  child->winId();
  if (child->windowHandle() && parent->windowHandle()) child->windowHandle()->setTransientParent(parent->windowHandle());
}

void SetTitle(QWidget* window, const QString& title) { window->setWindowTitle(title); }

void SetMovableByWindowBackground(QWidget* window, bool movable) {
  window->setProperty(MovableProperty, movable);
  window->removeEventFilter(Mover());
  if (movable) window->installEventFilter(Mover());
}

bool IsMovableByWindowBackground(const QWidget* window) { return window->property(MovableProperty).toBool(); }

bool SetContentView(QWidget* window, QWidget* view) {
  auto* stack = window->findChild<QStackedWidget*>("content");
  if (!stack || !view) return false;
  if (stack->indexOf(view) < 0) stack->addWidget(view);
  stack->setCurrentWidget(view);
  return true;
}

QWidget* ContentView(const QWidget* window) {
  auto* stack = window->findChild<QStackedWidget*>("content");
  return stack ? stack->currentWidget() : nullptr;
}

int RunModalForWindow(QWidget* window) {
  QEventLoop loop;
  ModalRun run{&loop, window};
  ModalWatcher watcher(&run);
  const Qt::WindowModality modality = window->windowModality();
  window->setWindowModality(Qt::ApplicationModal);
  MakeKeyAndOrderFront(window);
  window->installEventFilter(&watcher);
  ModalRuns().push_back(&run);
  const int code = loop.exec();
  ModalRuns().pop_back();
  if (run.window) {
    run.window->removeEventFilter(&watcher);
    // Modality is read when a window is shown; the next showing is not modal unless run again.
    run.window->setWindowModality(modality);
  }
  return code;
}

void StopModal(int code) {
  if (!ModalRuns().empty()) EndRun(ModalRuns().back(), code);
}

}  // namespace Platform::UI
