#pragma once

#include "TwoFactor/Auth2FAFlowCodeHandler.h"

#include <memory>
#include <optional>

namespace velmora {

// Shows the sign-in flow's screens in the onboarding window.
class Auth2FAFlowUIPresenter {
public:
    virtual ~Auth2FAFlowUIPresenter() = default;
    // The code screen for a method; with an alternate the member may switch to (SMS).
    virtual void showVerifyCode(const TwoFactorAuthMethodData& method,
                                const std::optional<TwoFactorAuthMethodData>& alternate,
                                std::shared_ptr<Auth2FAFlowCodeHandler> handler) = 0;
    virtual void showRecoveryCodeEntry(const TwoFactorAuthMethodData& method,
                                       std::shared_ptr<Auth2FAFlowCodeHandler> handler) = 0;
    // Back to the last screen that is not a two-factor screen (the sign-in screen).
    virtual void popToLastNonTwoFactorScreen() = 0;
};

} // namespace velmora
