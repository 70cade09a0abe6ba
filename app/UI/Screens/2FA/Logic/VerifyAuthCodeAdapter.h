#pragma once

#include "TwoFactor/Auth2FAFlowCodeHandler.h"
#include "UI/Screens/2FA/Logic/VerifyCodeAdapter.h"

#include <memory>

namespace velmora {

// The verify screen at sign-in: a code of the method in use, with the switch to the
// alternate method and to a recovery code.
class VerifyAuthCodeAdapter final : public VerifyCodeAdapter {
public:
    VerifyAuthCodeAdapter(TwoFactorAuthMethodData flowMethod, std::optional<TwoFactorAuthMethodData> alternateFlowMethod,
                          std::weak_ptr<Auth2FAFlowCodeHandler> handler)
        : flowMethod(std::move(flowMethod)), alternateFlowMethod(std::move(alternateFlowMethod)), handler(std::move(handler)) {}

    std::string title() const override;
    std::string subtitle() const override;
    std::string buttonTitle() const override { return {}; }
    VerifyCodeFlow flow() const override { return VerifyCodeFlow::auth(flowMethod.method.method, alternateFlowMethod); }
    void verify(const std::string& code, TwoFactorErrorCallback onFailure) override;
    void resendCode(TwoFactorSuccessCallback onSuccess, TwoFactorErrorCallback onFailure) override;
    void useAlternateMethod() override;
    void useRecoveryCode() override;

    const TwoFactorAuthMethodData flowMethod;
    const std::optional<TwoFactorAuthMethodData> alternateFlowMethod;
    const std::weak_ptr<Auth2FAFlowCodeHandler> handler;
};

} // namespace velmora
