#pragma once

#include "Models/AuthMethod.h"
#include "UI/Screens/Onboarding/Logic/NavigationWindow.h"

#include <memory>

namespace velmora {

// The onboarding screens' only way to the coordinator.
class OnboardingNavigationDelegate {
public:
    virtual ~OnboardingNavigationDelegate() = default;
    // The onboarding window, on which the screens navigate themselves; none without one.
    virtual std::shared_ptr<NavigationWindow> window() = 0;
    virtual void showLoginScreen(AuthMethod method, bool forceLogin) = 0;
    virtual void continueAfterSignIn() = 0;
};

} // namespace velmora
