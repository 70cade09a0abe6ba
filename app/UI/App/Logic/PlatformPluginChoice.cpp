#include "UI/App/Logic/PlatformPluginChoice.h"

namespace velmora {

std::optional<std::string> PlatformPluginChoice::platform(const Session& session) {
    // Set by someone who meant it (Qt reads an empty value as none).
    if (session.qtPlatform && !session.qtPlatform->empty()) return std::nullopt;
    if (session.waylandDisplay && !session.waylandDisplay->empty() && session.waylandPluginInstalled) {
        return std::string("wayland;xcb");
    }
    return std::string("xcb");
}

} // namespace velmora
