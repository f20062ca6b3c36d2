// Windows placed and shown as the target system does: frames with y upwards, content rectangles,
// the content view, modal runs.

#include "platform/ui/windows.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>

#include "platform/ui/application.h"
#include "tests/support/ui_test_support.h"

namespace {

class Windows : public testing::Test {
 protected:
  void SetUp() override { TestSupport::UiApplication(); }
  static int ScreenBottom() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return screen.y() + screen.height();
  }
};

TEST_F(Windows, FramesCountFromTheBottomOfTheScreen) {
  QWidget window;
  window.setGeometry(100, 120, 300, 200);
  window.show();
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return window.isVisible(); }));
  const QRect qt = window.frameGeometry();
  const Platform::UI::Rect frame = Platform::UI::Frame(&window);
  EXPECT_EQ(frame.origin.x, qt.x());
  EXPECT_EQ(frame.origin.y, ScreenBottom() - (qt.y() + qt.height()));
  EXPECT_EQ(frame.size.width, qt.width());
  EXPECT_EQ(frame.size.height, qt.height());

  // The content is the frame less the title bar and borders.
  const Platform::UI::Rect content = Platform::UI::ContentRectForFrameRect(&window, frame);
  EXPECT_EQ(content.size.width, 300);
  EXPECT_EQ(content.size.height, 200);
  EXPECT_EQ(Platform::UI::TitleBarHeight(&window), qt.height() - 200);

  // A new origin moves the frame's bottom-left corner there; the size stays.
  Platform::UI::SetFrameOrigin(&window, {40, 300});
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Platform::UI::Frame(&window).origin.x == 40; }));
  const Platform::UI::Rect moved = Platform::UI::Frame(&window);
  EXPECT_EQ(moved.origin.y, 300);
  EXPECT_EQ(window.geometry().size(), QSize(300, 200));

  Platform::UI::SetFrame(&window, {{10, 20}, {moved.size.width + 100, moved.size.height + 50}});
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return window.geometry().size() == QSize(400, 250); }));
  EXPECT_EQ(Platform::UI::Frame(&window).origin.x, 10);
  EXPECT_EQ(Platform::UI::Frame(&window).origin.y, 20);
}

TEST_F(Windows, ContentViewIsAPageOfTheContentStack) {
  QMainWindow window;
  auto* stack = new QStackedWidget;
  stack->setObjectName(QStringLiteral("content"));
  window.setCentralWidget(stack);
  auto* first = new QLabel(QStringLiteral("first"));
  stack->addWidget(first);
  auto* second = new QLabel(QStringLiteral("second"));  // not a page yet
  EXPECT_TRUE(Platform::UI::SetContentView(&window, second));
  EXPECT_EQ(Platform::UI::ContentView(&window), second);
  EXPECT_TRUE(Platform::UI::SetContentView(&window, first));
  EXPECT_EQ(Platform::UI::ContentView(&window), first);
  EXPECT_EQ(stack->count(), 2);

  QWidget plain;
  EXPECT_FALSE(Platform::UI::SetContentView(&plain, first));
  EXPECT_EQ(Platform::UI::ContentView(&plain), nullptr);
}

TEST_F(Windows, KeyWindowOrderOutAndMovableBackground) {
  QWidget window;
  Platform::UI::MakeKeyAndOrderFront(&window);
  EXPECT_TRUE(window.isVisible());
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return window.isActiveWindow(); }));
  Platform::UI::OrderOut(&window);
  EXPECT_FALSE(window.isVisible());
  Platform::UI::MakeKeyAndOrderFront(&window);  // ordered out, not closed: it shows again
  EXPECT_TRUE(window.isVisible());

  EXPECT_FALSE(Platform::UI::IsMovableByWindowBackground(&window));
  Platform::UI::SetMovableByWindowBackground(&window, true);
  EXPECT_TRUE(Platform::UI::IsMovableByWindowBackground(&window));
  Platform::UI::SetTitle(&window, QStringLiteral("Title"));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Title"));

  QWidget child;
  Platform::UI::AddChildWindow(&window, &child);
  ASSERT_NE(child.windowHandle(), nullptr);
  EXPECT_EQ(child.windowHandle()->transientParent(), window.windowHandle());
}

TEST_F(Windows, ModalRunEndsWithTheStopCodeOrWhenTheWindowCloses) {
  QWidget window;
  QTimer::singleShot(0, [] { Platform::UI::StopModal(7); });
  EXPECT_EQ(Platform::UI::RunModalForWindow(&window), 7);
  EXPECT_TRUE(window.isVisible());  // the caller closes it

  QTimer::singleShot(0, [] { Platform::UI::StopModal(); });
  EXPECT_EQ(Platform::UI::RunModalForWindow(&window), Platform::UI::ModalResponseStop);

  // Closed from its title bar: the run ends too, as aborted.
  QTimer::singleShot(0, [&] { window.close(); });
  EXPECT_EQ(Platform::UI::RunModalForWindow(&window), Platform::UI::ModalResponseAbort);

  // Stop, then close (the order of a window's Cancel): the stop's code.
  QTimer::singleShot(0, [&] {
    Platform::UI::StopModal(3);
    window.close();
  });
  EXPECT_EQ(Platform::UI::RunModalForWindow(&window), 3);
  Platform::UI::StopModal();  // none running: nothing
}

}  // namespace
