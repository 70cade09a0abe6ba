#include "UI/Screens/2FA/Logic/VerifyAuthCodeAdapter.h"

#include "Core/LocalizedString.h"

namespace velmora {

using Method = TwoFactorAuthMethod::Method;

std::string VerifyAuthCodeAdapter::title() const { return localizedString("account_2fa_methods_title"); }

std::string VerifyAuthCodeAdapter::subtitle() const {
    switch (flowMethod.method.method) {
    case Method::totp:
        return localizedString("2fa_verify_totp_code_subtitle");
    case Method::sms: {
        const auto& config = flowMethod.method.config;
        std::string number = config && config->phoneNumber ? *config->phoneNumber : std::string();
        return formatLocalizedTemplate(localizedString("verify_phone_number_subtitle"), number);
    }
    case Method::recovery:
    case Method::unknown:
        break;
    }
    return {};
}

void VerifyAuthCodeAdapter::verify(const std::string& code, TwoFactorErrorCallback onFailure) {
    if (auto strong = handler.lock()) {
        strong->verifyCode(code, flowMethod, std::move(onFailure));
    }
}

void VerifyAuthCodeAdapter::resendCode(TwoFactorSuccessCallback onSuccess, TwoFactorErrorCallback onFailure) {
    if (auto strong = handler.lock()) {
        strong->resendCode(flowMethod.token, std::move(onSuccess), std::move(onFailure));
    }
}

void VerifyAuthCodeAdapter::useAlternateMethod() {
    auto strong = handler.lock();
    if (strong && alternateFlowMethod) {
        strong->useAlternateMethod(*alternateFlowMethod);
    }
}

void VerifyAuthCodeAdapter::useRecoveryCode() {
    if (auto strong = handler.lock()) {
        strong->useRecoveryCode(flowMethod.token);
    }
}

} // namespace velmora
