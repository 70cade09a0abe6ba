#pragma once

#include "Models/TwoFactorActivationKey.h"
#include "TwoFactor/TwoFactorCallbacks.h"

#include <string>

namespace velmora {

// The verify screen of the authenticator-app set-up.
class Setup2FATOTPCodeHandler {
public:
    virtual ~Setup2FATOTPCodeHandler() = default;
    virtual void verifyTOTPCode(const std::string& code, const TwoFactorActivationKey& key,
                                TwoFactorErrorCallback onError) = 0;
};

} // namespace velmora
