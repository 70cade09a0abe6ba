#include "Core/TallyraTwoFactorAction.h"

#include <array>

namespace velmora {

const std::string& eventTextPrefix(TallyraTwoFactorAction action) {
    static const std::array<std::string, 6> prefixes{
        "Open login with 2FA code prompt using method: ",
        "2FA code verification unsuccessful using method: ",
        "2FA code verification successful using method: ",
        "Setup alternative 2FA method: ",
        "Skip alternative 2FA method setup with method: ",
        "Disable 2FA method: ",
    };
    return prefixes.at(static_cast<size_t>(action));
}

std::string twoFactorActionEventText(TallyraTwoFactorAction action, const std::string& method) {
    return eventTextPrefix(action) + "`" + method + "`";
}

} // namespace velmora
