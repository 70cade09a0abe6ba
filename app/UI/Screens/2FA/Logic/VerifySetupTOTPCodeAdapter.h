/*
 * Lets the shared verify screen confirm an authenticator app that is being set up: verify() sends
 * the typed code to the set-up handler together with the activation key given at construction.
 */
#pragma once

#include "TwoFactor/Setup2FATOTPCodeHandler.h"
#include "UI/Screens/2FA/Logic/VerifyCodeAdapter.h"

#include <memory>

namespace velmora {

// The verify screen of the authenticator-app set-up: a code of the app just set up.
class VerifySetupTOTPCodeAdapter final : public VerifyCodeAdapter {
public:
    VerifySetupTOTPCodeAdapter(TwoFactorActivationKey activationKey, std::weak_ptr<Setup2FATOTPCodeHandler> handler)
        : activationKey(std::move(activationKey)), handler(std::move(handler)) {}

    std::string title() const override;
    std::string subtitle() const override;
    std::string buttonTitle() const override;
    VerifyCodeFlow flow() const override { return VerifyCodeFlow::setup(TwoFactorAuthMethod::Method::totp); }
    void verify(const std::string& code, TwoFactorErrorCallback onFailure) override;
    // The app makes its codes itself, so there is nothing to resend and neither callback runs.
    void resendCode(TwoFactorSuccessCallback, TwoFactorErrorCallback) override {}
    void useAlternateMethod() override {}
    void useRecoveryCode() override {}

    const TwoFactorActivationKey activationKey;
    // Weak, so an open screen does not keep the set-up flow alive; lock it before each use.
    const std::weak_ptr<Setup2FATOTPCodeHandler> handler;
};

} // namespace velmora
