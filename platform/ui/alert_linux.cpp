#include "platform/ui/alert.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <functional>

#include "platform/ui/attributed_string.h"

namespace Platform::UI {

namespace {

// The widest piece of text (a word, mostly) an alert shows: a wider one is cut with "…". The alert
// grows to its widest piece, up to a limit past which the piece would run over its edges.
constexpr int WidestPiece = 400;
// How far an alert's texts shrink before they are cut, in points below their size.
constexpr qreal Shrink = 2;

// A message box no taller than the screen's free area: the box learns its width as it is shown, and
// only then can it tell how tall its texts make it. Too tall, its texts are bounded as a view bounds a
// text (smaller, then cut): the message, the headline, to half of the room when an informative text
// stands below it, then the informative text to the rest.
class BoundedMessageBox : public QMessageBox {
 public:
  BoundedMessageBox(const QString& message, const QString& informative)
      : message_(message), informative_(informative) {}

  // The whole texts, for an alert that shows them cut.
  void ShowWholeTextsInToolTip() { setToolTip(informative_.isEmpty() ? message_ : message_ + "\n\n" + informative_); }

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // sizes the box to its texts
    const QRect area = screen()->availableGeometry();
    // The window system's frame where it is known already; a title bar's height where not.
    int frame = frameGeometry().height() - height();
    if (frame <= 0) frame = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const int room = area.height() - frame;
    if (height() <= room) return;

    QLabel* const message = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QLabel* const informative =
        informative_.isEmpty() ? nullptr : findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    // The box takes its size from its texts again when a text is set: the one it shows now.
    const auto fits = [this, room] {
      setText(text());
      return height() <= room;
    };
    const auto messageFits = [this, message, room] {
      setText(text());
      return message->heightForWidth(message->width()) <= room / 2;
    };
    const qreal size = font().pointSizeF();
    // The texts as the box shows them, their wide words cut already: bounded whole, a word would
    // widen the box to its own width.
    const QString messageShown = text(), informativeShown = informativeText();
    const auto bound = [&](QLabel* label, const QString& shown, const std::function<bool()>& fit) {
      if (!label || fit()) return;
      if (SetBoundedStringValue(label, shown, size, size - Shrink, fit)) return;
      label->setToolTip(QString());  // the box's, of both whole texts, instead
      ShowWholeTextsInToolTip();
    };
    if (informative) bound(message, messageShown, messageFits);
    bound(informative, informativeShown, fits);
    bound(message, messageShown, fits);  // a screen too small even for that
    // Placed for its former size: in the middle of the free area instead (a window's position is its
    // frame's).
    move(area.x() + std::max(0, (area.width() - width()) / 2),
         area.y() + std::max(0, (area.height() - frame - height()) / 2));
  }

 private:
  QString message_, informative_;
};

}  // namespace

int RunAlert(const Alert& alert) {
  BoundedMessageBox box(alert.messageText, alert.informativeText);
  const QString message = CutWideWords(alert.messageText, box.fontMetrics(), WidestPiece);
  const QString informative = CutWideWords(alert.informativeText, box.fontMetrics(), WidestPiece);
  box.setText(message);
  box.setInformativeText(informative);
  // Plain texts, as the target system's alerts take them: markup in a name from outside stays text.
  // The box sets the format of its main text only.
  box.setTextFormat(Qt::PlainText);
  for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  if (message != alert.messageText || informative != alert.informativeText) box.ShowWholeTextsInToolTip();
  box.setIcon(alert.style == AlertStyle::Critical ? QMessageBox::Critical
              : alert.style == AlertStyle::Informational ? QMessageBox::Information
                                                          : QMessageBox::Warning);
  if (!alert.icon.isNull()) box.setIconPixmap(QPixmap::fromImage(alert.icon.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  std::vector<QString> titles = alert.buttons;
  if (titles.empty()) titles.push_back(QStringLiteral("OK"));
  // Buttons of one role stand in the order they are added: the last added rightmost, where the target
  // system puts the first.
  std::vector<QAbstractButton*> buttons(titles.size());
  for (std::size_t i = titles.size(); i-- > 0;) {
    QPushButton* button = box.addButton(titles[i], QMessageBox::ActionRole);
    buttons[i] = button;
    if (titles[i] == QLatin1String("Cancel")) box.setEscapeButton(button);
  }
  box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (std::size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i] == clicked) return AlertFirstButtonReturn + static_cast<int>(i);
  return AlertFirstButtonReturn + static_cast<int>(buttons.size()) - 1;
}

}  // namespace Platform::UI
