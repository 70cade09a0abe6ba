#pragma once

#include "Core/AppFont.h"

#include <optional>

namespace velmora {

enum class FontWeight { light = 300, regular = 400, medium = 500, semibold = 600, bold = 700 };

// A font as the views ask for it: one of the named faces of AppFont, or the system font
// at a weight. FontFaces turns it into an installed face.
struct Font {
    std::optional<AppFont> named; // empty: the system font
    double size = 13;
    FontWeight weight = FontWeight::regular;

    static Font appFont(AppFont name, double size) { return Font{name, size, FontWeight::regular}; }
    static Font system(double size, FontWeight weight = FontWeight::regular) {
        return Font{std::nullopt, size, weight};
    }

    friend bool operator==(const Font&, const Font&) = default;
};

} // namespace velmora
