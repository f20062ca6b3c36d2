#ifndef TESTS_SUPPORT_UI_TEST_SUPPORT_H
#define TESTS_SUPPORT_UI_TEST_SUPPORT_H

// Window tests: one headless Qt application per test process, palettes, screenshots, and waiting on
// the main loop for a condition.

#include <QColor>
#include <QImage>
#include <QRect>

#include <functional>
#include <string>

class QApplication;
class QWidget;

namespace TestSupport {

// The test process's application, made on first use without a display (the "offscreen" platform)
// and never destroyed.
QApplication& UiApplication();

// Gives the application a dark or the default light palette.
void UseDarkPalette(bool dark);

// Saves what `widget` shows as "<build folder>/screenshots/<name>.png" for a person to look at;
// returns the path.
std::string SaveScreenshot(QWidget* widget, const std::string& name);

// Runs the main loop until `condition` holds; false when it still does not after a generous while.
bool WaitUntil(const std::function<bool()>& condition);

// The smallest rectangle around the pixels of `image` that `match` accepts; empty when none does.
QRect PixelBounds(const QImage& image, const std::function<bool(QColor)>& match);

}  // namespace TestSupport

#endif
