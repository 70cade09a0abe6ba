#include "UI/App/Logic/PopoverPlacement.h"

#include <algorithm>

namespace velmora {

namespace {
int clamp(int value, int low, int high) {
    // A popover larger than the screen keeps its top left corner on the screen.
    return high < low ? low : std::clamp(value, low, high);
}
} // namespace

PopoverPlacement::Rect PopoverPlacement::frame(int width, int height, const std::optional<Rect>& trayIcon,
                                               const std::optional<Point>& pointer, const Rect& screen) {
    Rect frame{0, 0, width, height};
    const int screenMiddle = screen.y + screen.height / 2;
    // A tray host may report the icon before it has placed it (at the screen's corner, say):
    // an icon rectangle that the opening click did not fall in is not believed.
    const bool iconKnown = trayIcon && !trayIcon->isEmpty() && (!pointer || trayIcon->contains(*pointer, clickSlack));
    if (iconKnown) {
        frame.x = trayIcon->x + trayIcon->width / 2 - width / 2;
        const bool below = trayIcon->y + trayIcon->height / 2 < screenMiddle;
        frame.y = below ? trayIcon->y + trayIcon->height + gap : trayIcon->y - gap - height;
    } else if (pointer) {
        frame.x = pointer->x - width / 2;
        frame.y = pointer->y < screenMiddle ? pointer->y + gap : pointer->y - gap - height;
    } else {
        frame.x = screen.x + screen.width - margin - width;
        frame.y = screen.y + margin;
    }
    frame.x = clamp(frame.x, screen.x, screen.x + screen.width - width);
    frame.y = clamp(frame.y, screen.y, screen.y + screen.height - height);
    return frame;
}

} // namespace velmora
