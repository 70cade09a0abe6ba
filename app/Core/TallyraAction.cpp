#include "Core/TallyraAction.h"

#include "Core/EnumTexts.h"

#include <array>

namespace velmora {

namespace {
const EnumTexts<TallyraAction, 44>& texts() {
    static const EnumTexts<TallyraAction, 44> table(std::array<std::string, 44>{
        "App start",
        "Show Onboarding",
        "Enter organization ID",
        "Login with password",
        "Login with Google",
        "Login with Entra ID",
        "Login with Okta",
        "Login with OneLogin",
        "Login with JumpCloud",
        "Show main screen",
        "Show no gateways screen",
        "Show loading screen",
        "Auto-connect to Gateway",
        "Connect to Gateway",
        "Connecting to Gateway",
        "Connected to Gateway",
        "Disconnect from Gateway",
        "Unknown disconnect from Gateway",
        "Show Preferences",
        "Open General preferences",
        "Open Auto-connect preferences",
        "Open VPN Protocol preferences",
        "Open Account preferences",
        "Open Advanced preferences",
        "Launch app on login",
        "When app launches",
        "When using untrusted WiFi",
        "Select the Gateway",
        "Select VPN Protocol",
        "Log out",
        "2FA auth required",
        "2FA setup required",
        "Open 2FA methods list",
        "Open authentication app download suggestion",
        "Show QR code",
        "Open authentication app verification",
        "Show recovery codes",
        "Open phone number input",
        "Open phone number verification",
        "Open login with 2FA code prompt",
        "Enable 2FA",
        "Enable alternative 2FA method prompt",
        "Login with 2FA",
        "Disable 2FA",
    });
    return table;
}
} // namespace

const std::string& analyticsEventTitle(TallyraAction value) { return texts().text(value); }

std::optional<TallyraAction> tallyraActionFromRawValue(const std::string& text) { return texts().value(text); }

} // namespace velmora
