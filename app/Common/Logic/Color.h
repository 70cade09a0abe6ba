#pragma once

#include <algorithm>

namespace velmora {

// An sRGB colour with components from 0 to 1, the form every view colour takes before a
// toolkit sees it. Palette entries are written on the 0-255 scale through rgb255().
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static constexpr Color rgb255(int r, int g, int b, double a = 1) {
        return Color{r / 255.0, g / 255.0, b / 255.0, a};
    }
    static constexpr Color white(double a = 1) { return Color{1, 1, 1, a}; }
    static constexpr Color black(double a = 1) { return Color{0, 0, 0, a}; }
    static constexpr Color clear() { return Color{0, 0, 0, 0}; }

    // The same colour with its alpha component replaced.
    constexpr Color withAlpha(double a) const { return Color{red, green, blue, a}; }

    // Components on the 0-255 scale, rounded, for comparing with rendered pixels.
    constexpr int red255() const { return to255(red); }
    constexpr int green255() const { return to255(green); }
    constexpr int blue255() const { return to255(blue); }
    constexpr int alpha255() const { return to255(alpha); }

    friend constexpr bool operator==(const Color&, const Color&) = default;

private:
    static constexpr int to255(double v) { return static_cast<int>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }
};

} // namespace velmora
