#pragma once

#include "TwoFactor/Setup2FASMSCodeHandler.h"
#include "UI/Screens/2FA/Logic/VerifyCodeAdapter.h"

#include <memory>

namespace velmora {

// The verify screen of the SMS set-up: the code sent to the number just entered.
class VerifySetupSMSCodeAdapter final : public VerifyCodeAdapter {
public:
    VerifySetupSMSCodeAdapter(std::string phoneNumber, std::weak_ptr<Setup2FASMSCodeHandler> handler)
        : phoneNumber(std::move(phoneNumber)), handler(std::move(handler)) {}

    std::string title() const override;
    std::string subtitle() const override;
    std::string buttonTitle() const override;
    VerifyCodeFlow flow() const override { return VerifyCodeFlow::setup(TwoFactorAuthMethod::Method::sms); }
    void verify(const std::string& code, TwoFactorErrorCallback onFailure) override;
    void resendCode(TwoFactorSuccessCallback onSuccess, TwoFactorErrorCallback onFailure) override;
    void useAlternateMethod() override {}
    void useRecoveryCode() override {}

    const std::string phoneNumber;
    const std::weak_ptr<Setup2FASMSCodeHandler> handler;
};

} // namespace velmora
