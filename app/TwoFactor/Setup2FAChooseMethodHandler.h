#pragma once

#include "TwoFactor/TwoFactorCallbacks.h"

#include <string>

namespace velmora {

// The choose-method screen's two rows.
class Setup2FAChooseMethodHandler {
public:
    virtual ~Setup2FAChooseMethodHandler() = default;
    virtual void chooseTOTPMethod() = 0;
    virtual void chooseSMSMethod() = 0;
};

} // namespace velmora
