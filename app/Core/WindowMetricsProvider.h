#pragma once

#include <optional>

namespace velmora {

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The sizes the user interface knows of, handed to the core (which has no windowing code)
// by the UI layer: the primary screen and the application's main window, in logical pixels.
class WindowMetricsProvider {
public:
    virtual ~WindowMetricsProvider() = default;
    virtual std::optional<PixelSize> mainScreenSize() const = 0;
    virtual std::optional<PixelSize> mainWindowSize() const = 0;
};

} // namespace velmora
