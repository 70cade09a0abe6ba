#pragma once

#include <memory>
#include <optional>

namespace velmora {

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The sizes the user interface knows of, handed to the core (which has no windowing code)
// by the UI layer: the primary screen and the application's main window, in logical pixels.
// May be asked from any thread.
class WindowMetricsProvider {
public:
    virtual ~WindowMetricsProvider() = default;
    virtual std::optional<PixelSize> mainScreenSize() const = 0;
    virtual std::optional<PixelSize> mainWindowSize() const = 0;

    // The program's provider: the UI layer installs its own once it has a display
    // connection; until then (and in programs without windows) there is none.
    static void install(std::shared_ptr<const WindowMetricsProvider> provider);
    static std::shared_ptr<const WindowMetricsProvider> installed();
};

} // namespace velmora
