#pragma once

#include "TwoFactor/TwoFactorCallbacks.h"

#include <string>

namespace velmora {

// The phone-number screen: "+", the dialling code and the digits.
class Setup2FAPhoneNumberHandler {
public:
    virtual ~Setup2FAPhoneNumberHandler() = default;
    virtual void sendVerificationCode(const std::string& phoneNumber, TwoFactorErrorCallback onError) = 0;
};

} // namespace velmora
