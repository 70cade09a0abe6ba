#include "Common/Logic/Contrast.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {
double linear(double component) {
    return component <= 0.04045 ? component / 12.92 : std::pow((component + 0.055) / 1.055, 2.4);
}
} // namespace

Color Contrast::composite(const Color& top, const Color& bottom) {
    const double a = std::clamp(top.alpha, 0.0, 1.0);
    return Color{top.red * a + bottom.red * (1 - a), top.green * a + bottom.green * (1 - a),
                 top.blue * a + bottom.blue * (1 - a), 1};
}

double Contrast::relativeLuminance(const Color& opaque) {
    return 0.2126 * linear(opaque.red) + 0.7152 * linear(opaque.green) + 0.0722 * linear(opaque.blue);
}

double Contrast::ratio(const Color& text, const Color& background) {
    const Color ground = background.withAlpha(1);
    const double seen = relativeLuminance(composite(text, ground));
    const double under = relativeLuminance(ground);
    return (std::max(seen, under) + 0.05) / (std::min(seen, under) + 0.05);
}

} // namespace velmora
