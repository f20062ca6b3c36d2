// Alerts answer with the target system's button codes.

#include "platform/ui/alert.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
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

// Texts from outside: a piece wider than the alert has room for is cut with "…" (the whole texts in
// the tool tip), and markup stays text. The truth: each label's text laid out in its width at its
// font is no wider than the label.
TEST(Alert, WideWordsAreCutAndMarkupStaysText) {
  TestSupport::UiApplication();
  const QString word = QString("TenantPolicyForbidsThisMachine").repeated(24);
  const QString ellipsis(QChar(0x2026));
  struct Case {
    const char* name;
    QString message, informative;
    QString shown;  // the texts shown, "|" between; a "…" in it stands for the rest of a cut word
    bool cut;
  };
  const Case cases[] = {
      {"short", "Installation failed", "See the log.", "Installation failed|See the log.", false},
      {"markup", "<b>Acme</b> is installed", "<img src=x>", "<b>Acme</b> is installed|<img src=x>", false},
      {"a wide word", "Failed: " + word, "Code " + word + " (17).", "Failed: TenantPolicy…|Code TenantPolicy… (17).", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Platform::UI::Alert alert;
    alert.messageText = c.message;
    alert.informativeText = c.informative;
    QString shown, tip;
    bool fits = true;
    WhenShown(
        [&](QMessageBox* box) {
          tip = box->toolTip();
          for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            const QRect laid = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 100000),
                                                                 int(label->alignment()) | Qt::TextWordWrap, label->text());
            if (laid.width() > label->width()) fits = false;
          }
          Titled(box, QStringLiteral("OK"))->click();
        },
        &shown);
    EXPECT_EQ(Platform::UI::RunAlert(alert), Platform::UI::AlertFirstButtonReturn);
    EXPECT_TRUE(fits);
    shown.chop(3);  // "|OK"
    if (!c.cut) {
      EXPECT_EQ(shown, c.shown);
      EXPECT_EQ(tip, QString());
      continue;
    }
    // Each cut word: its beginning, "…", and the text after it as given.
    const QStringList expected = c.shown.split(ellipsis);
    qsizetype at = 0;
    for (const QString& part : expected) {
      const qsizetype found = shown.indexOf(part, at);
      EXPECT_TRUE(found == at || (at > 0 && found > at)) << part.toStdString() << " in " << shown.toStdString();
      at = found + part.size();
    }
    EXPECT_EQ(shown.count(ellipsis), 2);
    EXPECT_TRUE(tip == c.message + "\n\n" + c.informative) << tip.left(60).toStdString();
  }
}

// A text taller than the screen has room for (a product name from outside of thousands of characters)
// is bounded as the failure page bounds its text: smaller, then cut at its end with "…", the whole
// texts in the tool tip; the message, the headline, takes up to half of the room beside an informative
// text. The alert and its buttons lie within the screen's free area. Texts that fit stay as they are,
// at their size and without a tool tip.
TEST(Alert, TallTextsAreBoundedByTheScreen) {
  TestSupport::UiApplication();
  const QString ellipsis(QChar(0x2026));
  QString name;  // some 4,300 characters
  while (name.size() < 4300) name += QStringLiteral("Vexlo Protect Enterprise Edition ");
  name.chop(1);
  const QString title = QStringLiteral("Another product is installed");
  const QString advice = QStringLiteral("Remove it, then install again.");
  struct Case {
    const char* name;
    QString message, informative;
    bool messageCut, informativeCut;
  };
  const Case cases[] = {
      {"short", title, advice, false, false},
      {"some lines", title, advice.repeated(12), false, false},
      {"a short message alone", title, "", false, false},
      {"a tall informative text", title, "Remove " + name + " and " + name + " first.", false, true},
      {"a tall message", name + " and " + name + " is installed", advice, true, false},
      {"a tall message alone", name + " and " + name + " is installed", "", true, false},
      {"tall texts", name + " is installed", "Remove " + name + " first.", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Platform::UI::Alert alert;
    alert.messageText = c.message;
    alert.informativeText = c.informative;
    alert.buttons = {QStringLiteral("Exit"), QStringLiteral("Install Anyway")};
    QString shown, tip, message, informative;
    QRect area, frame;
    std::vector<QRect> buttons;
    std::vector<int> pointSizes;
    WhenShown(
        [&](QMessageBox* box) {
          tip = box->toolTip();
          message = box->text();
          informative = box->informativeText();
          area = box->screen()->availableGeometry();
          frame = box->frameGeometry();
          for (QAbstractButton* button : box->buttons())
            buttons.push_back(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
          for (QLabel* label : box->findChildren<QLabel*>())
            if (!label->text().isEmpty()) pointSizes.push_back(label->font().pointSize());
          Titled(box, QStringLiteral("Exit"))->click();
        },
        &shown);
    EXPECT_EQ(Platform::UI::RunAlert(alert), Platform::UI::AlertFirstButtonReturn);
    EXPECT_TRUE(area.contains(frame)) << frame.height() << " px high, the screen has " << area.height();
    ASSERT_EQ(buttons.size(), 2u);
    for (const QRect& button : buttons) EXPECT_TRUE(area.contains(button)) << button.y() << " of " << area.height();
    // A text shown whole, or its beginning and "…".
    const auto check = [&ellipsis](const QString& shown, const QString& whole, bool cut) {
      if (!cut) {
        EXPECT_TRUE(shown == whole) << shown.left(60).toStdString();
        return;
      }
      EXPECT_TRUE(shown.endsWith(ellipsis)) << shown.right(60).toStdString();
      EXPECT_GT(shown.size(), 1) << "some of it shown";
      EXPECT_LT(shown.size(), whole.size());
      EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << shown.left(60).toStdString();
    };
    check(message, c.message, c.messageCut);
    check(informative, c.informative, c.informativeCut);
    if (c.messageCut || c.informativeCut) {
      EXPECT_TRUE(tip == (c.informative.isEmpty() ? c.message : c.message + "\n\n" + c.informative))
          << tip.left(60).toStdString();
    } else {
      EXPECT_EQ(tip.toStdString(), "");
      for (int size : pointSizes) EXPECT_EQ(size, QApplication::font().pointSize());
    }
  }
}

// The widest piece of text a tall alert shows, its texts bounded by the screen, is no wider than the
// same word shows in a short alert: its words are cut as in any alert.
TEST(Alert, TallTextsCutWideWordsAsShortOnesDo) {
  TestSupport::UiApplication();
  const QString word = QString("TenantPolicyForbidsThisMachine").repeated(24);
  QString name;
  while (name.size() < 4300) name += QStringLiteral("Vexlo Protect Enterprise Edition ");
  // The widest word shown, in pixels of its label's font.
  const auto widest = [](const Platform::UI::Alert& alert) {
    int pixels = 0;
    QString shown;
    WhenShown(
        [&](QMessageBox* box) {
          for (QLabel* label : box->findChildren<QLabel*>())
            for (const QString& piece : label->text().split(QRegularExpression(QStringLiteral("\\s+"))))
              pixels = std::max(pixels, label->fontMetrics().horizontalAdvance(piece));
          box->buttons().front()->click();
        },
        &shown);
    (void)Platform::UI::RunAlert(alert);
    return pixels;
  };
  Platform::UI::Alert one;
  one.messageText = "Failed: " + word;
  one.informativeText = "Code " + word + " (17).";
  const int oneWidest = widest(one);
  ASSERT_GT(oneWidest, 0);
  struct Case {
    const char* name;
    QString message, informative;
  };
  const Case cases[] = {
      {"a tall message", name + word + " is installed", "Code " + word + " (17)."},
      {"a tall informative text", "Failed: " + word, "Remove " + word + " " + name},
      {"tall texts", name + word + " is installed", "Remove " + word + " " + name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Platform::UI::Alert alert;
    alert.messageText = c.message;
    alert.informativeText = c.informative;
    EXPECT_LE(widest(alert), oneWidest);
  }
}

}  // namespace
