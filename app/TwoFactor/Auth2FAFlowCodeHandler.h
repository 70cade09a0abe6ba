#pragma once

#include "TwoFactor/TwoFactorAuthMethodData.h"
#include "TwoFactor/TwoFactorCallbacks.h"

#include <string>

namespace velmora {

// What the sign-in code screens ask of the sign-in flow.
class Auth2FAFlowCodeHandler {
public:
    virtual ~Auth2FAFlowCodeHandler() = default;
    virtual void verifyCode(const std::string& code, const TwoFactorAuthMethodData& method,
                            TwoFactorErrorCallback onError) = 0;
    virtual void resendCode(const std::string& token, TwoFactorSuccessCallback onSuccess,
                            TwoFactorErrorCallback onError) = 0;
    virtual void useAlternateMethod(const TwoFactorAuthMethodData& method) = 0;
    virtual void useRecoveryCode(const std::string& token) = 0;
};

} // namespace velmora
