#pragma once

#include <optional>
#include <string>

namespace velmora {

// The user actions reported to the analytics service, in their fixed order.
enum class TallyraAction {
    appStart,
    showOnboarding,
    enterOrganizationID,
    loginWithPassword,
    loginWithGoogle,
    loginWithEntraID,
    loginWithOkta,
    loginWithOneLogin,
    loginWithJumpCloud,
    showMainScreen,
    showNoGatewaysScreen,
    showLoadingScreen,
    autoConnectToGateway,
    connectToGateway,
    connectingToGateway,
    connectedToGateway,
    disconnectFromGateway,
    unknownDisconnectFromGateway,
    showPreferences,
    openGeneralPreferences,
    openAutoConnectPreferences,
    openVPNProtocolPreferences,
    openAccountPreferences,
    openAdvancedPreferences,
    launchAppOnLogin,
    whenAppLaunches,
    whenUsingUntrustedWiFi,
    selectTheGateway,
    selectVPNProtocol,
    logOut,
    twoFAAuthRequired,
    twoFASetupRequired,
    openTwoFAMethodsList,
    openAuthenticationAppDownloadSuggestion,
    showQRCode,
    openAuthenticationAppVerification,
    showRecoveryCodes,
    openPhoneNumberInput,
    openPhoneNumberVerification,
    openLoginWithTwoFACodePrompt,
    enableTwoFA,
    enableAlternativeTwoFAMethodPrompt,
    loginWithTwoFA,
    disableTwoFA,
};

// The case's text (also its raw value).
const std::string& analyticsEventTitle(TallyraAction value);
// The case whose text this is.
std::optional<TallyraAction> tallyraActionFromRawValue(const std::string& text);

} // namespace velmora
