#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_CLICKABLE_TEXT_FIELD_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_CLICKABLE_TEXT_FIELD_H

// A text field that runs a handler when clicked (the installer's links). Interface files name it
// "ClickableTextField".

#include <QLabel>

#include <functional>

namespace Onramp {

class ClickableTextField : public QLabel {
 public:
  explicit ClickableTextField(QWidget* parent = nullptr);

  // Runs on every click; a field without one ignores clicks.
  std::function<void()> clickHandler;

  // Makes the class known to interface files.
  static void Register();

 protected:
  // A click never reaches the label: no selection, no editing.
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace Onramp

#endif
