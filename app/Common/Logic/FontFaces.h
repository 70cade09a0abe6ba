#pragma once

#include "Common/Logic/Font.h"

#include <string>

namespace velmora {

// The installed face that stands for a font: the "SF Pro" faces and the system font are
// drawn with Inter (fonts-inter), "SF Mono" with DejaVu Sans Mono. The weight of a named
// face comes from its name; the system font keeps the weight asked for.
struct FontFace {
    std::string family;
    int weight = 400; // CSS scale, 100-900
    friend bool operator==(const FontFace&, const FontFace&) = default;
};

FontFace fontFace(const Font& font);

} // namespace velmora
