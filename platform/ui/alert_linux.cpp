#include "platform/ui/alert.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

#include "platform/ui/attributed_string.h"

namespace Platform::UI {

namespace {

// The widest piece of text (a word, mostly) an alert shows: a wider one is cut with "…". The alert
// grows to its widest piece, up to a limit past which the piece would run over its edges.
constexpr int WidestPiece = 400;

}  // namespace

int RunAlert(const Alert& alert) {
  QMessageBox box;
  const QString message = CutWideWords(alert.messageText, box.fontMetrics(), WidestPiece);
  const QString informative = CutWideWords(alert.informativeText, box.fontMetrics(), WidestPiece);
  box.setText(message);
  box.setInformativeText(informative);
  // Plain texts, as the target system's alerts take them: markup in a name from outside stays text.
  // The box sets the format of its main text only.
  box.setTextFormat(Qt::PlainText);
  for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  if (message != alert.messageText || informative != alert.informativeText)
    box.setToolTip(alert.informativeText.isEmpty() ? alert.messageText : alert.messageText + "\n\n" + alert.informativeText);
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
