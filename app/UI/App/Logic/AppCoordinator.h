#pragma once

#include "Core/AppSettingsStorable.h"
#include "Core/Logger/LineLogger.h"
#include "Core/PopoverDelegate.h"
#include "Core/TallyraAction.h"
#include "Core/TallyraCategory.h"
#include "Core/TallyraTwoFactorAction.h"
#include "Models/TwoFactorAuthMethod.h"
#include "UI/App/Logic/AppScreensFactory.h"
#include "UI/App/Logic/Coordinator.h"
#include "UI/App/Logic/PopoverPresenter.h"
#include "UI/App/Logic/StatusBarHelperDelegate.h"

#include "platform/concurrency/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// Decides what a click on the status item shows: the onboarding window while nobody is
// signed in or the VPN-profile step is not done, otherwise the popover with the main screen
// (opened or closed, whether or not the preferences window is open). Starts the first-run flow, reacts to logout
// and quit, opens the preferences and forced-settings windows and offers a second
// two-factor method to a member who has only one. Main queue only; held by a shared_ptr.
class AppCoordinator final : public Coordinator,
                             public PopoverDelegate,
                             public StatusBarHelperDelegate,
                             public MainViewActionsHandlerDelegate,
                             public ForcedSettingsChangesActionsHandlerDelegate,
                             public OnboardingCoordinatorDelegate,
                             public TwoFactorCoordinatorDelegate,
                             public PreferencesCoordinatorDelegate,
                             public std::enable_shared_from_this<AppCoordinator> {
public:
    using TrackEvent = std::function<void(TallyraCategory, TallyraAction, std::optional<std::string> text,
                                          std::optional<TallyraTwoFactorAction> kind)>;

    struct Parts {
        std::shared_ptr<AppSettingsStorable> appSettings;
        std::shared_ptr<PopoverPresenter> popover;
        std::shared_ptr<AppScreensFactory> screens;
        // Whether the users storage holds a signed-in member.
        std::function<bool()> hasCurrentUser;
        // The stored two-factor methods, none when nothing is stored.
        std::function<std::optional<std::vector<TwoFactorAuthMethod>>()> storedTwoFactorMethods;
        // Drops the two-factor methods' validity and fetches them again at once.
        std::function<void()> refreshTwoFactorMethods;
        // Asks for the packet-tunnel extension's installation; the callback runs when the
        // request reports back, whatever its result.
        std::function<void(std::function<void()>)> installSystemExtension;
        // Stops the connection manager (logout).
        std::function<void()> stopConnection;
        // The user session manager's location step after onboarding.
        std::function<void()> userLocationUpdateStep;
        // Sets the coordinator as the status item's and the connection helper's delegate.
        std::function<void(const std::shared_ptr<AppCoordinator>&)> attachDelegates;
        // Sets the coordinator as both presenters of the local authenticator.
        std::function<void(const std::shared_ptr<AppCoordinator>&)> attachLocalAuthenticator;
        TrackEvent track;
        std::shared_ptr<LineLogger> logger;
        platform::NotificationCenter* center = nullptr;  // the default centre when null
    };

    static constexpr double popoverDelayAfterExtensionRequest = 0.5;

    // Registers the coordinator's four notification observers.
    static std::shared_ptr<AppCoordinator> make(Parts parts);
    ~AppCoordinator() override;

    // Coordinator
    void start() override;

    // PopoverDelegate, StatusBarHelperDelegate
    void togglePopover(const std::any& sender = {}) override;
    void showPopover() override;
    void closePopover() override;
    void showPopover(double afterDelay);

    void showOnboarding();
    void offerAlternative2FAMethod(const std::vector<TwoFactorAuthMethod>& methods,
                                   std::function<void()> completion = nullptr);
    void showAlternativeMethodEnabledAlert();

    // MainViewActionsHandlerDelegate
    void openPreferences(const std::optional<std::vector<ForcedOrganizationSetting>>& enabledSettings,
                         const std::optional<std::vector<ForcedOrganizationSetting>>& disabledSettings) override;
    // ForcedSettingsChangesActionsHandlerDelegate
    void openPreferences() override;
    void showForcedSettingsChanges(const std::optional<OrganizationSettingsChange>& change);

    // OnboardingCoordinatorDelegate, TwoFactorCoordinatorDelegate, PreferencesCoordinatorDelegate
    void onboardingDidFinish() override;
    void twoFactorCoordinatorDidFinish() override;
    void preferencesCoordinatorDidFinish() override;

    // Notification handlers.
    void didLogout();
    void willQuit();
    void twoFactorAuthMethodsDidChange();
    void twoFactorAlternativeMethodDidSetup();

    const std::shared_ptr<OnboardingCoordinatorProtocol>& onboardingCoordinator() const { return onboardingCoordinator_; }
    const std::shared_ptr<PreferencesCoordinator>& preferencesCoordinator() const { return preferencesCoordinator_; }
    const std::shared_ptr<TwoFactorCoordinatorProtocol>& twoFactorCoordinator() const { return twoFactorCoordinator_; }

private:
    explicit AppCoordinator(Parts parts);
    void registerObservers();
    bool isSignedInAndProfileDone() const;
    void track(TallyraCategory category, TallyraAction action, std::optional<std::string> text = std::nullopt,
               std::optional<TallyraTwoFactorAction> kind = std::nullopt) const;
    platform::NotificationCenter& center() const;

    Parts parts_;
    std::shared_ptr<OnboardingCoordinatorProtocol> onboardingCoordinator_;
    std::shared_ptr<PreferencesCoordinator> preferencesCoordinator_;
    std::shared_ptr<TwoFactorCoordinatorProtocol> twoFactorCoordinator_;
    std::vector<platform::ObserverToken> observers_;
};

} // namespace velmora
