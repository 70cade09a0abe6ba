#pragma once

#include "TwoFactor/TwoFactorCallbacks.h"

#include <string>

namespace velmora {

// The suggest-authenticator-app screen.
class Setup2FASuggestTOTPAppHandler {
public:
    virtual ~Setup2FASuggestTOTPAppHandler() = default;
    virtual void fetchActivationKey(TwoFactorSuccessCallback onSuccess, TwoFactorErrorCallback onError) = 0;
};

} // namespace velmora
