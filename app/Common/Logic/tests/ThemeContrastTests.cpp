#include "Common/Logic/Contrast.h"
#include "Common/Logic/ThemeColors.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Contrast, RatioOfKnownPairs) {
    struct Case {
        const char* name;
        Color text;
        Color background;
        double expected;
    };
    const Case cases[] = {
        {"black on white", Color::black(), Color::white(), 21.0},
        {"white on black", Color::white(), Color::black(), 21.0},
        {"a colour on itself", palette::windowBackground, palette::windowBackground, 1.0},
        {"a fully transparent text vanishes", Color::white(0), palette::windowBackground, 1.0},
        // WCAG's own example: #767676 on white is just above 4.5.
        {"mid grey on white", Color::rgb255(118, 118, 118), Color::white(), 4.54},
        // Half white over black is the grey the eye sees: rgb(128) on black.
        {"half white on black", Color::white(0.5), Color::black(), 5.28},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(Contrast::ratio(c.text, c.background), c.expected, 0.01) << c.name;
    }
}

TEST(Contrast, TranslucentTextIsLaidOverItsBackground) {
    const Color seen = Contrast::composite(Color::white(0.6), palette::windowBackground);
    EXPECT_EQ(seen.alpha, 1.0);
    EXPECT_EQ(seen.red255(), 167);
    EXPECT_NEAR(Contrast::ratio(Color::white(0.6), palette::windowBackground), Contrast::ratio(seen, palette::windowBackground),
                1e-9);
}

// Every text role of the dark theme reads on every surface it is drawn on; the accent, used
// for selection and links, at least as large text does. A theme colour changed to a shade
// that does not read fails here before a window shows it.
TEST(ThemeColorsContrast, TextsReadOnTheSurfacesTheyAreDrawnOn) {
    using T = ThemeColors;
    const Color buttonSurface = Contrast::composite(T::buttonFill, T::windowBackground);
    const Color pressedButton = Contrast::composite(T::buttonPressedFill, T::windowBackground);
    const Color selectedTab = Contrast::composite(T::selectedTabFill, T::windowBackground);
    struct Case {
        const char* name;
        Color text;
        Color surface;
        double minimum;
    };
    const Case cases[] = {
        {"text on the window", T::text, T::windowBackground, Contrast::minimumForText},
        {"text in a control", T::text, T::controlBackground, Contrast::minimumForText},
        {"text on an alternate row", T::text, T::alternateRow, Contrast::minimumForText},
        {"text on a notice", T::text, T::noticeBackground, Contrast::minimumForText},
        {"secondary text on the window", T::secondaryText, T::windowBackground, Contrast::minimumForText},
        {"secondary text in a box", T::secondaryText, T::controlBackground, Contrast::minimumForText},
        {"secondary text on a notice", T::secondaryText, T::noticeBackground, Contrast::minimumForText},
        {"button title", T::buttonTitle, buttonSurface, Contrast::minimumForText},
        {"pressed button title", T::buttonTitle, pressedButton, Contrast::minimumForText},
        {"selected row text", T::text, T::accent, Contrast::minimumForLargeText},
        {"selected tab title", T::text, selectedTab, Contrast::minimumForText},
        {"unselected tab title", T::secondaryText, T::windowBackground, Contrast::minimumForText},
        {"accent on the window", T::accent, T::windowBackground, Contrast::minimumForLargeText},
    };
    for (const auto& c : cases) {
        EXPECT_GE(Contrast::ratio(c.text, c.surface), c.minimum) << c.name;
    }
}

// The light theme's dark text is what the dark windows must not use: it would not read.
TEST(ThemeColorsContrast, TheLightThemesTextDoesNotReadOnTheDarkWindow) {
    EXPECT_LT(Contrast::ratio(palette::settingsText, ThemeColors::windowBackground), 1.5);
}

} // namespace
} // namespace velmora
