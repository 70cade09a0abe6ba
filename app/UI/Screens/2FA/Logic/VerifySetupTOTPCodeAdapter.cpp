#include "UI/Screens/2FA/Logic/VerifySetupTOTPCodeAdapter.h"

#include "Core/LocalizedString.h"

namespace velmora {

std::string VerifySetupTOTPCodeAdapter::title() const { return localizedString("2fa_verify_totp_code_title"); }
std::string VerifySetupTOTPCodeAdapter::subtitle() const { return localizedString("2fa_verify_totp_code_subtitle"); }
std::string VerifySetupTOTPCodeAdapter::buttonTitle() const {
    return localizedString("2fa_verify_totp_code_button_title");
}

void VerifySetupTOTPCodeAdapter::verify(const std::string& code, TwoFactorErrorCallback onFailure) {
    if (auto strong = handler.lock()) {
        strong->verifyTOTPCode(code, activationKey, std::move(onFailure));
    }
}

} // namespace velmora
