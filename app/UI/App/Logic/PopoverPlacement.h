#pragma once

#include <optional>

namespace velmora {

// Where the popover window goes, in screen coordinates (y grows downwards).
class PopoverPlacement {
public:
    struct Point {
        int x = 0;
        int y = 0;
        friend bool operator==(const Point&, const Point&) = default;
    };
    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool isEmpty() const { return width <= 0 || height <= 0; }
        // Whether the point lies inside, or at most slack outside.
        bool contains(const Point& point, int slack) const {
            return point.x >= x - slack && point.x < x + width + slack && point.y >= y - slack &&
                   point.y < y + height + slack;
        }
        friend bool operator==(const Rect&, const Rect&) = default;
    };

    // The gap between the status item (or the pointer) and the popover, and the margin kept
    // from the screen's edges when neither is known.
    static constexpr int gap = 4;
    static constexpr int margin = 8;
    // How far outside the icon's rectangle the opening click may fall (a host's padding).
    static constexpr int clickSlack = 8;

    // Centred under the tray icon when its geometry is known and the opening click fell in
    // it (above it when the icon sits in the lower half of the screen, as with a bottom
    // panel), else at the pointer of that click, else at the top right; always clamped to
    // the screen.
    static Rect frame(int width, int height, const std::optional<Rect>& trayIcon, const std::optional<Point>& pointer,
                      const Rect& screen);
};

} // namespace velmora
