#pragma once

#include "UI/Screens/Onboarding/Logic/OnboardingCoordinatorDelegate.h"

#include <any>

namespace velmora {

// The onboarding and sign-in window's flow, as the app coordinator drives it.
class OnboardingCoordinatorProtocol {
public:
    virtual ~OnboardingCoordinatorProtocol() = default;
    // Brings the onboarding window to the front.
    virtual void showWindow(const std::any& sender = {}) = 0;
    // The welcome screen, or the critical-version screen while the version is critical.
    virtual void showStartScreen() = 0;
    // Terms of service when still to accept, else the VPN-profile step.
    virtual void continueAfterSignIn() = 0;
};

} // namespace velmora
