// Alerts answer with the target system's button codes.

#include "platform/ui/alert.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "tests/support/ui_test_support.h"

namespace {

// Once the alert is up: its texts and button titles (left to right), then `act` on it.
void WhenShown(std::function<void(QMessageBox*)> act, QString* texts) {
  QTimer::singleShot(0, [act, texts] {
    ASSERT_TRUE(TestSupport::WaitUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }));
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    *texts = box->text() + "|" + box->informativeText();
    QList<QAbstractButton*> buttons = box->buttons();
    std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
    for (QAbstractButton* button : buttons) *texts += "|" + button->text();
    act(box);
  });
}

QAbstractButton* Titled(QMessageBox* box, const QString& title) {
  for (QAbstractButton* button : box->buttons())
    if (button->text() == title) return button;
  return nullptr;
}

TEST(Alert, ButtonsAnswerWithTheirCodes) {
  TestSupport::UiApplication();
  Platform::UI::Alert alert;
  alert.messageText = QStringLiteral("Quit installer");
  alert.informativeText = QStringLiteral("Please do not quit.");
  alert.buttons = {QStringLiteral("Cancel"), QStringLiteral("Quit anyway")};
  struct Case {
    const char* press;
    int code;
  };
  for (const Case& c : {Case{"Cancel", 1000}, Case{"Quit anyway", 1001}, Case{"Escape", 1000}, Case{"Return", 1000}}) {
    QString shown;
    WhenShown(
        [&c](QMessageBox* box) {
          if (std::string(c.press) == "Escape")
            QTest::keyClick(box, Qt::Key_Escape);
          else if (std::string(c.press) == "Return")
            QTest::keyClick(box, Qt::Key_Return);
          else
            Titled(box, QString::fromUtf8(c.press))->click();
        },
        &shown);
    EXPECT_EQ(Platform::UI::RunAlert(alert), c.code) << c.press;
    // The first button stands rightmost, as on the target system.
    EXPECT_EQ(shown, QStringLiteral("Quit installer|Please do not quit.|Quit anyway|Cancel")) << c.press;
  }
}

TEST(Alert, WithoutButtonsItHasOk) {
  TestSupport::UiApplication();
  Platform::UI::Alert alert;
  alert.messageText = QStringLiteral("Done");
  alert.icon = QImage(16, 16, QImage::Format_RGB32);
  QString shown;
  WhenShown([](QMessageBox* box) { Titled(box, QStringLiteral("OK"))->click(); }, &shown);
  EXPECT_EQ(Platform::UI::RunAlert(alert), Platform::UI::AlertFirstButtonReturn);
  EXPECT_EQ(shown, QStringLiteral("Done||OK"));
}

}  // namespace
