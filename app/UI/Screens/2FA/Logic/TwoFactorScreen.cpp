#include "UI/Screens/2FA/Logic/TwoFactorScreen.h"

namespace velmora {

const char* twoFactorScreenName(const TwoFactorScreen& screen) {
    static const char* const names[] = {"chooseSetupMethod", "enableSMS",      "verifyCode", "showRecoveryCodes",
                                        "showAlert",         "suggestTOTPApp", "scanQRCode", "enterRecoveryCode"};
    return names[screen.index()];
}

} // namespace velmora
