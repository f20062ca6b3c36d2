#ifndef PLATFORM_UI_APPEARANCE_H
#define PLATFORM_UI_APPEARANCE_H

// The application's appearance (light or dark) and the appearances a control can be given.
//
// Linux: the window system has no appearance setting that Qt 6.4 reports, so the application's
// palette decides: dark when its window background is darker than its window text.

namespace Platform::UI {

enum class Appearance {
  Aqua,          // light
  DarkAqua,      // dark
  VibrantLight,  // for controls over a light, translucent background
  VibrantDark,   // for controls over a dark, translucent background
};

// The application's effective appearance, Aqua or DarkAqua; Aqua without an application.
Appearance EffectiveAppearance();

}  // namespace Platform::UI

#endif
