#pragma once

#include "TwoFactor/TwoFactorCallbacks.h"

#include <string>

namespace velmora {

// The recovery-codes screen, once the member confirmed leaving it.
class Setup2FARecoveryCodesHandler {
public:
    virtual ~Setup2FARecoveryCodesHandler() = default;
    virtual void completeSetup() = 0;
};

} // namespace velmora
