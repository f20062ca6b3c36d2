#ifndef PLATFORM_UI_ALERT_H
#define PLATFORM_UI_ALERT_H

// Modal alerts as the target system shows them: a message, an informative text, buttons from the
// right in the order they were added, and a result code per button.
//
// Linux: a Qt message box. Main thread, with an application.

#include <QImage>
#include <QString>

#include <vector>

namespace Platform::UI {

enum class AlertStyle { Warning = 0, Informational = 1, Critical = 2 };

// The result of the first button; the second gives 1001, and so on.
constexpr int AlertFirstButtonReturn = 1000;
constexpr int AlertSecondButtonReturn = 1001;
constexpr int AlertThirdButtonReturn = 1002;

struct Alert {
  QString messageText;
  QString informativeText;
  std::vector<QString> buttons;  // none: one "OK" button
  AlertStyle style = AlertStyle::Warning;
  QImage icon;  // null: the style's icon
};

// Shows the alert and waits for a button; returns AlertFirstButtonReturn + the button's position.
// Return presses the first button; Escape presses a button titled "Cancel", if any. An alert closed
// without a button (by the window system) answers as its last button.
int RunAlert(const Alert& alert);

}  // namespace Platform::UI

#endif
