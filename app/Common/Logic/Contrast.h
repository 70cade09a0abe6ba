#pragma once

#include "Common/Logic/Color.h"

namespace velmora {

// How well a text colour reads on a background, by the WCAG 2 contrast ratio of their
// relative luminances: 1 (no difference) to 21 (black on white). A translucent colour is
// first laid over what is under it.
class Contrast {
public:
    // The colour seen when `top` is drawn over the opaque `bottom`.
    static Color composite(const Color& top, const Color& bottom);
    static double relativeLuminance(const Color& opaque);
    // The ratio of `text` (composited over `background`) and `background` (taken opaque).
    static double ratio(const Color& text, const Color& background);

    // WCAG 2 AA for body text; large or bold text gets by with 3.
    static constexpr double minimumForText = 4.5;
    static constexpr double minimumForLargeText = 3.0;
};

} // namespace velmora
