// Controls: sizing to content, text colours, a control's dark appearance, the image view and the
// spinner.

#include "platform/ui/controls.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "tests/support/ui_test_support.h"

namespace {

// Drives labels, a button, a check box, the image view and the spinner without showing a window,
// and checks the geometry, palette or pixels that result. The fixture sets up the application
// before each test body, because Qt widgets cannot be constructed without one. Sizing and colour
// tests record the state before a change and compare against it afterwards. The image and spinner
// tests grab the widget into an image, so they judge what is painted and not just what is stored.
class Controls : public testing::Test {
 protected:
  void SetUp() override { TestSupport::UiApplication(); }
};

// A label that does not wrap takes its size hint; a wrapping one keeps its width and changes only
// its height. Either way, the edge or centre named by each alignment flag must stay where it was.
TEST_F(Controls, SizeToFitKeepsTheEdgesTheAlignmentNames) {
  struct Case {
    const char* name;
    Qt::Alignment alignment;
    bool wrap;
  };
  const Case cases[] = {
      {"left top", Qt::AlignLeft | Qt::AlignTop, false},
      {"right bottom", Qt::AlignRight | Qt::AlignBottom, false},
      {"centre", Qt::AlignCenter, false},
      {"wrapped", Qt::AlignLeft | Qt::AlignTop, true},
  };
  const QRect before(100, 50, 300, 80);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parent is declared before the label so that the label is destroyed first and detaches
    // itself; in the other order the parent would delete an object on the stack.
    QWidget parent;
    QLabel label(QStringLiteral("A text that is long enough to need two lines when it wraps at 300 points"), &parent);
    label.setAlignment(c.alignment);
    label.setWordWrap(c.wrap);
    // The text is doubled so that it surely exceeds 300 pixels and the check for more than one
    // line means something.
    if (c.wrap) label.setText(label.text() + label.text());
    label.setGeometry(before);
    Platform::UI::SizeToFit(&label);
    const QRect after = label.geometry();
    if (c.wrap) {
      EXPECT_EQ(after.width(), before.width());
      EXPECT_EQ(after.height(), label.heightForWidth(before.width()));
      EXPECT_GT(after.height(), label.fontMetrics().height());  // more than one line
    } else {
      EXPECT_EQ(after.size(), label.sizeHint());
    }
    if (c.alignment & Qt::AlignLeft) {
      EXPECT_EQ(after.left(), before.left());
    }
    if (c.alignment & Qt::AlignRight) {
      EXPECT_EQ(after.right(), before.right());
    }
    if (c.alignment & Qt::AlignTop) {
      EXPECT_EQ(after.top(), before.top());
    }
    if (c.alignment & Qt::AlignBottom) {
      EXPECT_EQ(after.bottom(), before.bottom());
    }
    if (c.alignment & Qt::AlignHCenter) {
      // Centres may differ by one, since an odd change in width cannot be split evenly between two
      // sides in whole pixels.
      EXPECT_LE(std::abs(after.center().x() - before.center().x()), 1);
    }
    if (c.alignment & Qt::AlignVCenter) {
      EXPECT_LE(std::abs(after.center().y() - before.center().y()), 1);
    }
  }

  QWidget parent;
  QPushButton button(QStringLiteral("Install anyway"), &parent);
  button.setGeometry(before);
  Platform::UI::SizeToFit(&button);
  EXPECT_EQ(button.size(), button.sizeHint());
  EXPECT_LE(std::abs(button.geometry().center().x() - before.center().x()), 1);
}

TEST_F(Controls, TextColourIsSetAndTakenBack) {
  QWidget parent;
  QLabel label(QStringLiteral("text"), &parent);
  const QColor inherited = label.palette().color(QPalette::WindowText);
  EXPECT_FALSE(Platform::UI::TextColor(&label));
  Platform::UI::SetTextColor(&label, Platform::UI::WhiteColor());
  EXPECT_EQ(Platform::UI::TextColor(&label), QColor(255, 255, 255));
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(255, 255, 255));
  Platform::UI::ClearTextColor(&label);
  EXPECT_FALSE(Platform::UI::TextColor(&label));
  EXPECT_EQ(label.palette().color(QPalette::WindowText), inherited);
  EXPECT_EQ(Platform::UI::BlueColor(), QColor(0, 0, 255));
  EXPECT_EQ(Platform::UI::BlackColor(), QColor(0, 0, 0));
}

TEST_F(Controls, ADarkControlAppearanceIsGivenAndTakenBackKeepingTheTextColour) {
  QWidget parent;
  QCheckBox box(QStringLiteral("box"), &parent);
  const QPalette inherited = box.palette();
  Platform::UI::SetTextColor(&box, Platform::UI::BlueColor());
  // The second dark appearance is set directly over the first, so it must replace it without a
  // return to light between them.
  for (const Platform::UI::Appearance dark : {Platform::UI::Appearance::DarkAqua, Platform::UI::Appearance::VibrantDark}) {
    Platform::UI::SetControlAppearance(&box, dark);
    EXPECT_EQ(Platform::UI::ControlAppearance(&box), dark);
    // A light frame (the window colour a style frames with) round a grey box with a white mark.
    EXPECT_GT(box.palette().color(QPalette::Window).lightness(), 180);
    EXPECT_LT(box.palette().color(QPalette::Base).lightness(), 100);
    EXPECT_EQ(box.palette().color(QPalette::Text), QColor(255, 255, 255));
    EXPECT_EQ(box.palette().color(QPalette::WindowText), QColor(0, 0, 255));  // the label's text stays
  }
  Platform::UI::SetControlAppearance(&box, Platform::UI::Appearance::Aqua);
  // Going back to Aqua removes the control's own appearance: it reads as none, not as Aqua.
  EXPECT_FALSE(Platform::UI::ControlAppearance(&box));
  for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::Mid})
    EXPECT_EQ(box.palette().color(role), inherited.color(role)) << role;
  // The text colour also covers the Text role, which the dark appearance had overridden with white
  // for the mark; it returns once the dark appearance is gone.
  EXPECT_EQ(box.palette().color(QPalette::Text), QColor(0, 0, 255));
  Platform::UI::ClearTextColor(&box);
  // With both settings taken back, every role is compared, so a colour left behind in a role not
  // named above is caught too.
  for (int role = 0; role < QPalette::NColorRoles; ++role) {
    const auto colorRole = static_cast<QPalette::ColorRole>(role);
    EXPECT_EQ(box.palette().color(colorRole), inherited.color(colorRole)) << role;
  }
}

TEST_F(Controls, ImageViewScalesDownNeverUpAndCentres) {
  QImage picture(100, 50, QImage::Format_RGB32);
  picture.fill(QColor(0, 200, 0));
  auto image = std::make_shared<const QImage>(picture);
  auto isGreen = [](QColor c) { return c.green() > 150 && c.red() < 80; };
  struct Case {
    QSize view;
    QRect shown;
  };
  // The 100x50 picture stays its own size in the 300x200 view, at (300-100)/2 = 100 and (200-50)/2
  // = 75. In the 50x50 view it is halved to 50x25, with 12.5 pixels above it, hence the 12 and the
  // tolerance.
  for (const Case& c : {Case{{300, 200}, {100, 75, 100, 50}}, Case{{50, 50}, {0, 12, 50, 25}}}) {
    Platform::UI::ImageView view;
    view.resize(c.view);
    view.SetImage(image);
    EXPECT_EQ(view.Image(), image);
    const QRect shown = TestSupport::PixelBounds(view.grab().toImage(), isGreen);
    EXPECT_LE(std::abs(shown.x() - c.shown.x()) + std::abs(shown.y() - c.shown.y()), 2);
    EXPECT_LE(std::abs(shown.width() - c.shown.width()) + std::abs(shown.height() - c.shown.height()), 2);
  }
  Platform::UI::ImageView empty;
  empty.resize(40, 40);
  EXPECT_TRUE(TestSupport::PixelBounds(empty.grab().toImage(), isGreen).isEmpty());
}

TEST_F(Controls, SpinnerAnimatesAndKeepsItsAppearance) {
  Platform::UI::Spinner spinner;
  spinner.resize(48, 48);
  EXPECT_FALSE(spinner.IsAnimating());
  spinner.StartAnimation();
  EXPECT_TRUE(spinner.IsAnimating());
  const QImage first = spinner.grab().toImage();
  // Each poll paints the spinner again and compares it with the first picture, so a spinner that
  // reports animating but never changes fails here.
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return spinner.grab().toImage() != first; }));  // it turns
  spinner.SetAppearance(Platform::UI::Appearance::VibrantDark);
  EXPECT_EQ(spinner.GetAppearance(), Platform::UI::Appearance::VibrantDark);
  spinner.StopAnimation();
  EXPECT_FALSE(spinner.IsAnimating());
}

}  // namespace
