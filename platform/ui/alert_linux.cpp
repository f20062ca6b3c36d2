#include "platform/ui/alert.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

namespace Platform::UI {

int RunAlert(const Alert& alert) {
  QMessageBox box;
  box.setText(alert.messageText);
  box.setInformativeText(alert.informativeText);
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
