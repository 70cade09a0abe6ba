#pragma once

#include "TwoFactor/Auth2FAFlowUIPresenter.h"
#include "TwoFactor/Setup2FAFlowUIPresenter.h"
#include "UI/Screens/2FA/Logic/TwoFactorCoordinatorDelegate.h"

namespace velmora {

// The two-factor screens' coordinator: the presenter of both the sign-in and the set-up
// flows, over the onboarding window when one is open, else in a window of its own.
class TwoFactorCoordinatorProtocol : public Auth2FAFlowUIPresenter, public Setup2FAFlowUIPresenter {
public:
    ~TwoFactorCoordinatorProtocol() override = default;
};

} // namespace velmora
