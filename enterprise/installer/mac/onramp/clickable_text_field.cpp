/*
 * A QLabel that takes mouse presses itself and passes them to its handler; Register supplies the
 * factory that builds one for an interface file.
 */
#include "enterprise/installer/mac/onramp/clickable_text_field.h"

#include <QMouseEvent>

#include "platform/ui/interface_file.h"

namespace Onramp {

ClickableTextField::ClickableTextField(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

void ClickableTextField::Register() {
  Platform::UI::RegisterWidgetClass(QStringLiteral("ClickableTextField"),
                                    [](QWidget* parent) { return new ClickableTextField(parent); });
}

void ClickableTextField::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // Calling an empty std::function would throw, hence the test.
  if (clickHandler) clickHandler();
}

}  // namespace Onramp
