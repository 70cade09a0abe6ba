/*
 * Defines the shared colours as compile-time constants, with channels on the 0 to 255 scale and,
 * where given, an alpha from 0 to 1 as the last argument. Several names hold equal values, so
 * changing one leaves its twin as it was.
 */
#pragma once

#include "Common/Logic/Color.h"

namespace velmora::palette {

// The client's shared colours.
inline constexpr Color windowBackground = Color::rgb255(36, 42, 51);
inline constexpr Color inputBackground = Color::rgb255(26, 30, 37);
inline constexpr Color gradientGlow = Color::rgb255(255, 255, 255, 0.08);
inline constexpr Color gradientClear = Color::clear();
inline constexpr Color codeBorder = Color::rgb255(0, 0, 0, 0.2);
inline constexpr Color statusStroke = Color::rgb255(0, 0, 0, 0.2);
// Equal to accentBlue, but set separately.
inline constexpr Color alwaysOnLink = Color::rgb255(69, 134, 255);
inline constexpr Color mutedGray = Color::rgb255(90, 90, 90);
// Translucent, unlike mutedGray, so the result depends on the surface behind it.
inline constexpr Color captionGray = Color::rgb255(60, 60, 67, 0.6);
inline constexpr Color settingsText = Color::rgb255(36, 36, 36);
inline constexpr Color accentBlue = Color::rgb255(69, 134, 255);
inline constexpr Color lightText = Color::rgb255(255, 255, 255, 0.8);
inline constexpr Color darkTitle = Color::rgb255(0, 0, 0, 0.85);
inline constexpr Color captionText = Color::rgb255(255, 255, 255, 0.6);
// Over windowBackground this comes out near 102, 106, 112: the red channel is 36 + 0.3 × 219.
inline constexpr Color faintText = Color::rgb255(255, 255, 255, 0.3);
// Slightly lighter in every channel than listHover, so a hovered row darkens.
inline constexpr Color listBackground = Color::rgb255(20, 24, 29);
inline constexpr Color noticeBackground = Color::rgb255(56, 62, 70);
inline constexpr Color changelogFill = Color::rgb255(62, 69, 82);

// The pale red pair of error bubbles and boxes, and the error text.
inline constexpr Color errorFill = Color::rgb255(254, 237, 239);
inline constexpr Color errorStroke = Color::rgb255(251, 184, 193);
inline constexpr Color errorText = Color::rgb255(246, 79, 100);
// Row hover of the list picker.
inline constexpr Color listHover = Color::rgb255(18, 21, 26);

} // namespace velmora::palette
