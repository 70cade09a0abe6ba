#pragma once

#include "TwoFactor/Auth2FAFlowUIPresenter.h"
#include "TwoFactor/Setup2FAFlowUIPresenter.h"

namespace velmora {

// Told when the two-factor window closes or its flow ends.
class TwoFactorCoordinatorDelegate {
public:
    virtual ~TwoFactorCoordinatorDelegate() = default;
    virtual void twoFactorCoordinatorDidFinish() = 0;
};

// The two-factor screens' coordinator: the presenter of both the sign-in and the set-up
// flows, over the onboarding window when one is open, else in a window of its own.
class TwoFactorCoordinator : public Auth2FAFlowUIPresenter, public Setup2FAFlowUIPresenter {
public:
    ~TwoFactorCoordinator() override = default;
};

} // namespace velmora
