/*
 * Derives light or dark from the palette by comparing the lightness of two colours; a tie counts
 * as light, as does a non-GUI application.
 */
#include "platform/ui/appearance.h"

#include <QGuiApplication>
#include <QPalette>

namespace Platform::UI {

Appearance EffectiveAppearance() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return Appearance::Aqua;
  const QPalette palette = QGuiApplication::palette();
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness()
             ? Appearance::DarkAqua
             : Appearance::Aqua;
}

}  // namespace Platform::UI
