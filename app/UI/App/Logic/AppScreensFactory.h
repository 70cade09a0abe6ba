#pragma once

#include "Sync/ForcedOrganizationSetting.h"
#include "Models/TwoFactorAuthMethod.h"
#include "UI/App/Logic/MainViewActionsHandlerDelegate.h"
#include "UI/App/Logic/OnboardingCoordinatorProtocol.h"
#include "UI/App/Logic/PreferencesCoordinator.h"
#include "UI/App/Logic/TwoFactorAlert.h"
#include "UI/App/Logic/TwoFactorCoordinatorProtocol.h"

#include <memory>

namespace velmora {

// Where the app coordinator gets the windows that other parts of the application build:
// onboarding, preferences, the two-factor screens and alert, and the forced-settings
// window. The program's factory (app/main's ApplicationScreensFactory) builds every one of
// them for real; UnavailableScreensFactory, whose onboarding, preferences and two-factor
// screens only say that they are not available, serves the gallery and the shell's tests.
// Main queue only.
class AppScreensFactory {
public:
    virtual ~AppScreensFactory() = default;

    virtual std::shared_ptr<TwoFactorCoordinatorProtocol> makeTwoFactorCoordinator(
        std::weak_ptr<TwoFactorCoordinatorDelegate> delegate) = 0;
    // The onboarding flow with the two-factor coordinator as the presenter of both the
    // sign-in and the set-up flows.
    virtual std::shared_ptr<OnboardingCoordinatorProtocol> makeOnboardingCoordinator(
        std::weak_ptr<OnboardingCoordinatorDelegate> delegate, std::shared_ptr<TwoFactorCoordinatorProtocol> twoFactorPresenter) = 0;
    virtual std::shared_ptr<PreferencesCoordinator> makePreferencesCoordinator(
        std::weak_ptr<PreferencesCoordinatorDelegate> delegate) = 0;
    // Builds a two-factor service with the coordinator as set-up presenter (no sign-in
    // presenter) and sets the method up; the outcome is not reported.
    virtual void setupTwoFactorMethod(std::shared_ptr<TwoFactorCoordinatorProtocol> coordinator,
                                      const TwoFactorAuthMethod& method) = 0;
    virtual void presentTwoFactorAlert(const TwoFactorAlert& alert) = 0;
    // Opens the window listing a forced-settings change, brought to the front and centred;
    // its action reaches the delegate.
    virtual void showForcedSettingsChanges(const OrganizationSettingsChange& change,
                                           std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate> delegate) = 0;
};

} // namespace velmora
