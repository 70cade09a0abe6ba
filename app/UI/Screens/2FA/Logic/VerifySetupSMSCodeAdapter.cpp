#include "UI/Screens/2FA/Logic/VerifySetupSMSCodeAdapter.h"

#include "Core/LocalizedString.h"

namespace velmora {

std::string VerifySetupSMSCodeAdapter::title() const { return localizedString("verify_phone_number_title"); }

std::string VerifySetupSMSCodeAdapter::subtitle() const {
    return formatLocalizedTemplate(localizedString("verify_phone_number_subtitle"), phoneNumber);
}

std::string VerifySetupSMSCodeAdapter::buttonTitle() const { return localizedString("verify_sms_code_button_title"); }

void VerifySetupSMSCodeAdapter::verify(const std::string& code, TwoFactorErrorCallback onFailure) {
    if (auto strong = handler.lock()) {
        strong->verifySMSCode(code, std::move(onFailure));
    }
}

void VerifySetupSMSCodeAdapter::resendCode(TwoFactorSuccessCallback onSuccess, TwoFactorErrorCallback onFailure) {
    if (auto strong = handler.lock()) {
        strong->resendSMSCode(phoneNumber, std::move(onSuccess), std::move(onFailure));
    }
}

} // namespace velmora
