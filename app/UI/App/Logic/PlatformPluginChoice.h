#pragma once

#include <optional>
#include <string>

namespace velmora {

// Which of Qt's platform plugins the program asks for, decided before the application
// object exists. Left to itself, Qt tries Wayland first wherever it was built to, and on
// an X11 session (Xfce's) prints that it could not find the Wayland plugin before it
// falls back to X11. The session says which it is: a Wayland display, then Wayland with
// X11 (XWayland) behind it, or X11 alone when the Wayland plugin is not installed; no
// Wayland display, X11. A platform the member (or a test) set is never overridden.
class PlatformPluginChoice {
public:
    struct Session {
        std::optional<std::string> qtPlatform;      // QT_QPA_PLATFORM
        std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
        bool waylandPluginInstalled = true;
    };

    // The value for QT_QPA_PLATFORM, or none to leave it as it is.
    static std::optional<std::string> platform(const Session& session);
};

} // namespace velmora
