// The appearance follows the application's palette.

#include "platform/ui/appearance.h"

#include <gtest/gtest.h>

#include "tests/support/ui_test_support.h"

namespace {

// Switches the palette to light, dark and light again and reads the effective appearance after
// each switch, so an answer kept from an earlier reading would fail; the palette is left light at
// the end.
TEST(Appearance, DarkWhenTheWindowBackgroundIsDarkerThanItsText) {
  TestSupport::UiApplication();
  TestSupport::UseDarkPalette(false);
  EXPECT_EQ(Platform::UI::EffectiveAppearance(), Platform::UI::Appearance::Aqua);
  TestSupport::UseDarkPalette(true);
  EXPECT_EQ(Platform::UI::EffectiveAppearance(), Platform::UI::Appearance::DarkAqua);
  TestSupport::UseDarkPalette(false);
  EXPECT_EQ(Platform::UI::EffectiveAppearance(), Platform::UI::Appearance::Aqua);
}

}  // namespace
