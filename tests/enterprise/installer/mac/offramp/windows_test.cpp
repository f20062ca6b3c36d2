// The uninstaller's windows as their interface files make them: the progress and result windows end a
// margin below their lowest control, with no empty band, and no window loses part of its content when
// shrunk by a title bar's height (the launch does that where the window system reports one).

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>

#include <gtest/gtest.h>

#include "platform/ui/interface_file.h"
#include "tests/support/test_support.h"
#include "tests/support/ui_test_support.h"

namespace {

// The bottom edge of the window's lowest control, in the window's coordinates.
int ContentBottom(QWidget* window) {
  int bottom = 0;
  for (QWidget* control : window->findChildren<QWidget*>()) {
    const bool isControl = qobject_cast<QLabel*>(control) || qobject_cast<QAbstractButton*>(control) ||
                           qobject_cast<QProgressBar*>(control);
    if (isControl && !control->isHidden()) bottom = std::max(bottom, control->mapTo(window, QPoint(0, control->height())).y());
  }
  return bottom;
}

TEST(UninstallerWindows, TheyEndBelowTheirContentAndKeepItWhenShrunkByATitleBar) {
  TestSupport::UiApplication();
  struct Case {
    const char* file;
    int largestBand;  // below the lowest control; none when negative
  };
  const Case cases[] = {{"ProgressWindow.ui", 24}, {"ResultWindow.ui", 24}, {"MainMenu.ui", 24}};
  constexpr int TitleBar = 28;  // the target system's is 22 to 28 points
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Platform::UI::LoadedInterface loaded = Platform::UI::LoadInterfaceFile(
        TestSupport::SourcePath(std::string("enterprise/installer/mac/offramp/resources/") + c.file), {}, {});
    ASSERT_TRUE(loaded.root) << loaded.error;
    QWidget* window = loaded.root.get();
    // Laid out as shown: the confirmation window's menu bar takes its place above the view.
    if (window->layout()) window->layout()->activate();
    const int bottom = ContentBottom(window);
    ASSERT_GT(bottom, 0);
    if (c.largestBand >= 0) {
      EXPECT_LE(window->height() - bottom, c.largestBand);
      EXPECT_GE(window->height() - bottom, 12);
    }
    window->resize(window->width(), window->height() - TitleBar);
    EXPECT_GE(window->height(), bottom + 12);
  }
}

}  // namespace
