#include "ui/AppPalette.h"

#include <gtest/gtest.h>

// The roles share system colours: the two blues are one colour, and every role follows the appearance.
TEST(AppPalette, RolesFollowTheAppearance) {
    using ui::ColorScheme;
    EXPECT_EQ(AppPalette::accent.resolved(ColorScheme::light),
              AppPalette::graphUpload.resolved(ColorScheme::light));
    EXPECT_NE(AppPalette::accent.resolved(ColorScheme::light),
              AppPalette::accentMedium.resolved(ColorScheme::light));
    for (const ui::SystemColor* color :
         {&AppPalette::surfaceBase, &AppPalette::surfaceRaised, &AppPalette::textMuted})
        EXPECT_NE(color->resolved(ColorScheme::light), color->resolved(ColorScheme::dark));
    EXPECT_NEAR(AppPalette::critical.withOpacity(0.5, ColorScheme::dark).alphaF(), 0.5, 0.01);
}
