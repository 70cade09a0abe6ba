#pragma once

#include <string>

namespace velmora {

// The two-factor steps reported to the analytics service; each text names the method.
enum class TallyraTwoFactorAction {
    openLoginCodePrompt,
    codeVerificationUnsuccessful,
    codeVerificationSuccessful,
    setupAlternativeMethod,
    skipAlternativeMethodSetup,
    disableMethod,
};

// The step's prefix (ending in ": ").
const std::string& eventTextPrefix(TallyraTwoFactorAction action);
// The prefix, then the method name between backquotes: "Disable 2FA method: `sms`".
std::string twoFactorActionEventText(TallyraTwoFactorAction action, const std::string& method);

} // namespace velmora
