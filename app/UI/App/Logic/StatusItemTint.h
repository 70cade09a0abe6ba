#pragma once

#include "Common/Logic/Color.h"

#include <string>

namespace velmora {

// Which glyph the status item draws on the panel it sits in. The item's pictures are a
// light glyph made for a dark panel; on a light panel (Xfce's default, for one) the light
// glyph all but vanishes, so there the dark variant of the same picture is drawn. The
// choice is the glyph that stands out more from the panel's colour.
class StatusItemTint {
public:
    enum class Glyph { light, dark };

    // The glyphs' own colours, as drawn in their pictures.
    static constexpr Color lightGlyph = Color::white(0.85);
    static constexpr Color darkGlyph = Color::rgb255(0x2E, 0x34, 0x36, 0.9);

    static Glyph glyph(const Color& panel);
    // The picture drawn for a state's image ("StatusBarDisconnectedImage") with a glyph:
    // the dark one is "<image>Dark".
    static std::string imageName(const std::string& stateImage, Glyph glyph);
};

} // namespace velmora
