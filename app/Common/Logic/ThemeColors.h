#pragma once

#include "Common/Logic/Color.h"
#include "Common/Logic/Palette.h"

namespace velmora {

// The roles of the one dark look that every window of the program wears (the popover's,
// the onboarding's, the preferences'): which palette colour paints what. Windows built of
// the toolkit's own controls take these; windows that hold standard controls (lists,
// pop-up buttons, radio buttons) hand them to Qt through WindowTheme.
struct ThemeColors {
    static constexpr Color windowBackground = palette::windowBackground;
    // Titles and the text of controls.
    static constexpr Color text = Color::white();
    // Descriptions and captions under a title.
    static constexpr Color secondaryText = palette::captionText;
    // Hints and placeholders; also the texts of disabled controls.
    static constexpr Color faintText = palette::faintText;
    // Inputs, pop-up buttons, lists and the boxes that group settings rows.
    static constexpr Color controlBackground = palette::inputBackground;
    // Every other row of a list, and the pop-up menus' background.
    static constexpr Color alternateRow = palette::listBackground;
    // The hairline around inputs, lists and boxes.
    static constexpr Color controlBorder = Color::white(0.12);
    // The line between the rows of a box: the window's colour, as in the status panel.
    static constexpr Color rowSeparator = palette::windowBackground;
    // Notices (warnings, notifications) over the window.
    static constexpr Color noticeBackground = palette::noticeBackground;
    // Selection, focus and links.
    static constexpr Color accent = palette::accentBlue;
    // The outlined button: a faint white fill and border under a light title.
    static constexpr Color buttonFill = Color::white(0.10);
    static constexpr Color buttonPressedFill = Color::white(0.20);
    static constexpr Color buttonBorder = Color::white(0.24);
    static constexpr Color buttonTitle = palette::lightText;
    // The track of a switch that is off (on, it takes the accent).
    static constexpr Color switchTrackOff = Color::white(0.2);
    // The one selected tab of a window's toolbar (the others lie flat on the window), and
    // the line under the toolbar.
    static constexpr Color selectedTabFill = Color::white(0.12);
    static constexpr Color toolbarSeparator = Color::black(0.25);
};

} // namespace velmora
