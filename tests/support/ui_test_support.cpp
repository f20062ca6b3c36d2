/*
 * Lets window tests run without a display and inspect what they draw. The application is created
 * on the first call that needs it, after its environment is prepared, and palette changes act on
 * that shared instance, so they last until the next change.
 */
#include "tests/support/ui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QStyle>
#include <QTest>
#include <QWidget>

#include <cstdlib>

#include "tests/support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer: fontconfig, under Qt's font database, drops a piece of the configuration it parses
// (no pointer to it is left anywhere); that is the library's, not ours.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace TestSupport {

QApplication& UiApplication() {
  // Both variables must be set before the constructor runs, because Qt reads them while starting
  // up.
  static QApplication* application = [] {
    // Headless whatever the environment says, and with a private runtime folder.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static const std::string runtime = [] {
      char pattern[] = "/tmp/ui-test-runtime-XXXXXX";
      const char* made = mkdtemp(pattern);
      return std::string(made ? made : "/tmp");
    }();
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // QApplication keeps references to argc and argv, so they are static to live as long as it
    // does.
    static int argc = 1;
    static char name[] = "ui-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

void UseDarkPalette(bool dark) {
  QApplication& application = UiApplication();
  // Starting from the style's own palette, not the current one, lets a call with false undo an
  // earlier dark one.
  QPalette palette = application.style()->standardPalette();
  if (dark) {
    palette.setColor(QPalette::Window, QColor(40, 40, 42));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
    palette.setColor(QPalette::Base, QColor(30, 30, 32));
    palette.setColor(QPalette::Text, QColor(235, 235, 235));
    palette.setColor(QPalette::Button, QColor(60, 60, 64));
    palette.setColor(QPalette::ButtonText, QColor(235, 235, 235));
  }
  QApplication::setPalette(palette);
}

std::string SaveScreenshot(QWidget* widget, const std::string& name) {
  const std::string folder = BinaryPath("screenshots");
  QDir().mkpath(QString::fromStdString(folder));
  const std::string path = folder + "/" + name + ".png";
  // grab renders the widget itself, so it need not be visible on a screen.
  widget->grab().save(QString::fromStdString(path));
  return path;
}

// The limit is 20000 milliseconds; events are processed between checks, so the condition may
// depend on timers and signals.
bool WaitUntil(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 20000); }

QRect PixelBounds(const QImage& image, const std::function<bool(QColor)>& match) {
  // A null rectangle united with another gives the other, so the first match sets the bounds.
  // Matches at (2,3) and (5,4) give x 2, y 3, width 4, height 2.
  QRect bounds;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (match(image.pixelColor(x, y))) bounds = bounds.united(QRect(x, y, 1, 1));
  return bounds;
}

}  // namespace TestSupport
