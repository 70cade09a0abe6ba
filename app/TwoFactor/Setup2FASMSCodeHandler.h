#pragma once

#include "TwoFactor/TwoFactorCallbacks.h"

#include <string>

namespace velmora {

// The verify screen of the SMS set-up.
class Setup2FASMSCodeHandler {
public:
    virtual ~Setup2FASMSCodeHandler() = default;
    virtual void verifySMSCode(const std::string& code, TwoFactorErrorCallback onError) = 0;
    virtual void resendSMSCode(const std::string& phoneNumber, TwoFactorSuccessCallback onSuccess,
                               TwoFactorErrorCallback onError) = 0;
};

} // namespace velmora
