#pragma once

#include "Models/AuthMethod.h"
#include "UI/Screens/Onboarding/Logic/NavigationController.h"
#include "UI/Screens/Onboarding/Logic/OnboardingNavigationDelegate.h"

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// Makes the onboarding screens' controllers, new at each navigation (widgets in the
// application; the screens get the authenticator and the organization repository here).
class OnboardingScreenFactory {
public:
    virtual ~OnboardingScreenFactory() = default;
    using Delegate = std::weak_ptr<OnboardingNavigationDelegate>;
    virtual std::shared_ptr<NavigationController> makeWelcome(Delegate delegate) = 0;
    virtual std::shared_ptr<NavigationController> makeChooseLogin(const std::vector<AuthMethod>& methods,
                                                                  Delegate delegate) = 0;
    virtual std::shared_ptr<NavigationController> makeSocialLogin(AuthMethod method, bool forceLogin,
                                                                  Delegate delegate) = 0;
    virtual std::shared_ptr<NavigationController> makeAccountLogin(Delegate delegate) = 0;
    virtual std::shared_ptr<NavigationController> makeCriticalVersion() = 0;
    virtual std::shared_ptr<NavigationController> makeVPNProfile(std::function<void()> onSuccess,
                                                                 std::function<void()> onFailure) = 0;
    virtual std::shared_ptr<NavigationController> makeSystemExtension(std::function<void()> completion) = 0;
};

} // namespace velmora
