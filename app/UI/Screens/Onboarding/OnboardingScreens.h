/*
 * Declares a factory that produces the onboarding screens from one bundle of services given at
 * construction. Callers use it through the OnboardingScreenFactory interface and receive shared
 * ownership of each screen. The steps that touch the system, creating the profile and activating
 * the extension, come in as plain callables, so this class needs no knowledge of how they are
 * done.
 */
#pragma once

#include "Auth/Authenticator.h"
#include "Auth/OrganizationRepository.h"
#include "Auth/URLOpener.h"
#include "Core/AnalyticsTracker.h"
#include "Core/AppSettings.h"
#include "UI/Screens/Onboarding/Logic/OnboardingScreenFactory.h"
#include "UI/Screens/Onboarding/Logic/PermissionScreenModel.h"

#include "platform/concurrency/CurrentValueSubject.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// The onboarding screens as widgets over their logic.
class OnboardingScreens : public OnboardingScreenFactory {
public:
    // The shared pointers keep their services alive as long as the factory. The predefined
    // organization is a raw pointer that is not owned, so its subject must outlive the factory and
    // any screen still using it.
    struct Dependencies {
        std::shared_ptr<OrganizationRepository> organizationRepository;
        std::shared_ptr<Authenticator> authenticator;
        std::shared_ptr<AppSettings> appSettings;
        std::shared_ptr<AnalyticsTracker> analytics;  // optional
        std::shared_ptr<URLOpener> urlOpener;
        // The pre-set organization identifier (absent: none).
        const platform::CurrentValueSubject<std::optional<std::string>>* predefinedOrganization = nullptr;
        // The connection helper's profile creation; absent: the step fails and onboarding goes on.
        PermissionScreenModel::CreateVPNProfile createVPNProfile;
        // The install request for the packet-tunnel extension.
        std::function<void()> activateSystemExtension;
    };

    // Takes the bundle by value and moves it in, so a caller passing a temporary pays for no copy.
    explicit OnboardingScreens(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

    std::shared_ptr<NavigationController> makeWelcome(Delegate delegate) override;
    std::shared_ptr<NavigationController> makeChooseLogin(const std::vector<AuthMethod>& methods,
                                                          Delegate delegate) override;
    std::shared_ptr<NavigationController> makeSocialLogin(AuthMethod method, bool forceLogin,
                                                          Delegate delegate) override;
    std::shared_ptr<NavigationController> makeAccountLogin(Delegate delegate) override;
    std::shared_ptr<NavigationController> makeCriticalVersion() override;
    std::shared_ptr<NavigationController> makeVPNProfile(std::function<void()> onSuccess,
                                                         std::function<void()> onFailure) override;
    std::shared_ptr<NavigationController> makeSystemExtension(std::function<void()> completion) override;

private:
    Dependencies dependencies_;
};

} // namespace velmora
