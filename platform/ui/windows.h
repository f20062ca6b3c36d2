#ifndef PLATFORM_UI_WINDOWS_H
#define PLATFORM_UI_WINDOWS_H

// Windows as the target system places and shows them. Frames are in screen coordinates with the
// origin at the bottom left of the main screen and y growing upwards; a frame includes the title bar.
//
// Linux: Qt top-level widgets; y is flipped against the primary screen's height. Main thread.

#include <QString>

class QWidget;

namespace Platform::UI {

struct Point {
  double x = 0;
  double y = 0;
};

struct Size {
  double width = 0;
  double height = 0;
};

struct Rect {
  Point origin;
  Size size;
};

// The window's frame (title bar and borders included).
Rect Frame(const QWidget* window);
// The content rectangle of `window` for `frame`: the frame less the title bar and borders.
Rect ContentRectForFrameRect(const QWidget* window, const Rect& frame);
// Moves the window so that its frame's bottom-left corner is `origin`; its size stays.
void SetFrameOrigin(QWidget* window, const Point& origin);
// Moves and resizes the window's frame.
void SetFrame(QWidget* window, const Rect& frame);
// The height of the title bar (frame height less content height).
double TitleBarHeight(const QWidget* window);

// Makes the window the key window and brings it to the front (shown if hidden).
void MakeKeyAndOrderFront(QWidget* window);
// Hides the window without closing it; it can be shown again.
void OrderOut(QWidget* window);
// Attaches `child` to `parent` so that it stays above it and moves with it. `child` stays a window
// of its own; the parent does not own it.
void AddChildWindow(QWidget* parent, QWidget* child);
// The window's title.
void SetTitle(QWidget* window, const QString& title);
// Whether a drag on the window's background moves the window.
void SetMovableByWindowBackground(QWidget* window, bool movable);
bool IsMovableByWindowBackground(const QWidget* window);

// Shows `view` as the window's content: a page of the window's content stack (the stack is the
// window's central widget, named "content" in interface files), added when it is not one yet.
// False when the window has no content stack.
bool SetContentView(QWidget* window, QWidget* view);
// The view the window shows as its content; null when none.
QWidget* ContentView(const QWidget* window);

// Codes of a modal run.
constexpr int ModalResponseStop = -1000;
constexpr int ModalResponseAbort = -1001;

// Shows the window as the application's modal window and runs a loop until StopModal (which gives
// the code, ModalResponseStop by default) or until the window is closed or hidden
// (ModalResponseAbort). Other windows do not react meanwhile.
int RunModalForWindow(QWidget* window);
// Ends the innermost modal run with `code`; nothing when none runs.
void StopModal(int code = ModalResponseStop);

}  // namespace Platform::UI

#endif
