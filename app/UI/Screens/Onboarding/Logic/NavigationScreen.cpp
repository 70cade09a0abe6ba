#include "UI/Screens/Onboarding/Logic/NavigationScreen.h"

namespace velmora {

bool NavigationScreen::isTwoFactor() const {
    return kind >= Case::chooseSetupMethod && kind <= Case::enterRecoveryCode;
}

NavigationScreen::Controls NavigationScreen::navigationControls() const {
    switch (kind) {
    case Case::showRecoveryCodes:
    case Case::showAlert:
    case Case::welcome:
    case Case::vpnProfile:
    case Case::systemExtension: return Controls::never;
    default: return Controls::whenHistoryExists;
    }
}

int NavigationScreen::contentWidth() const {
    return kind == Case::vpnProfile || kind == Case::systemExtension ? 770 : 500;
}

std::optional<int> NavigationScreen::contentHeight() const {
    switch (kind) {
    case Case::showAlert:
    case Case::criticalVersion:
    case Case::vpnProfile:
    case Case::systemExtension: return std::nullopt;
    default: return 350;
    }
}

const char* caseName(NavigationScreen::Case kind) {
    switch (kind) {
    case NavigationScreen::Case::chooseLogin: return "chooseLogin";
    case NavigationScreen::Case::socialLogin: return "socialLogin";
    case NavigationScreen::Case::chooseSetupMethod: return "chooseSetupMethod";
    case NavigationScreen::Case::enableSMS: return "enableSMS";
    case NavigationScreen::Case::verifyCode: return "verifyCode";
    case NavigationScreen::Case::showRecoveryCodes: return "showRecoveryCodes";
    case NavigationScreen::Case::showAlert: return "showAlert";
    case NavigationScreen::Case::suggestTOTPApp: return "suggestTOTPApp";
    case NavigationScreen::Case::scanQRCode: return "scanQRCode";
    case NavigationScreen::Case::enterRecoveryCode: return "enterRecoveryCode";
    case NavigationScreen::Case::welcome: return "welcome";
    case NavigationScreen::Case::criticalVersion: return "criticalVersion";
    case NavigationScreen::Case::accountLogin: return "accountLogin";
    case NavigationScreen::Case::vpnProfile: return "vpnProfile";
    case NavigationScreen::Case::systemExtension: return "systemExtension";
    }
    return "";
}

} // namespace velmora
