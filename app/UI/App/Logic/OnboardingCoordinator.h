#pragma once

#include <any>

namespace velmora {

// Told when the first-run flow (sign-in, terms, permission steps) has ended.
class OnboardingCoordinatorDelegate {
public:
    virtual ~OnboardingCoordinatorDelegate() = default;
    virtual void onboardingDidFinish() = 0;
};

// The onboarding and sign-in window's flow, as the app coordinator drives it.
class OnboardingCoordinator {
public:
    virtual ~OnboardingCoordinator() = default;
    // Brings the onboarding window to the front.
    virtual void showWindow(const std::any& sender = {}) = 0;
    // The welcome screen, or the critical-version screen while the version is critical.
    virtual void showStartScreen() = 0;
    // Terms of service when still to accept, else the VPN-profile step.
    virtual void continueAfterSignIn() = 0;
};

} // namespace velmora
