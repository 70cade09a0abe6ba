#pragma once

#include "Core/AnalyticsTracker.h"
#include "Models/TwoFactorAuthMethod.h"
#include "TwoFactor/TwoFactorService.h"
#include "UI/App/Logic/PreferencesCoordinator.h"
#include "UI/App/Logic/TwoFactorAlert.h"
#include "UI/Screens/2FA/Logic/TwoFactorCoordinator.h"
#include "UI/Screens/2FA/Logic/TwoFactorCoordinatorDelegate.h"
#include "UI/Screens/Preferences/Logic/PreferencesProtocols.h"

#include "platform/concurrency/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// Owns the preferences window while it is open: builds the tab list once, swaps the
// content when a tab is chosen, forces a refresh of what the tabs show, closes the window
// at log-out, and runs the two-factor flows the Account tab starts. Main queue only.
class PreferencesWindowCoordinator : public PreferencesCoordinator,
                                     public PreferencesWindowControllerDelegate,
                                     public PreferencesWindowDelegate,
                                     public AccountViewController2FADelegate,
                                     public TwoFactorCoordinatorDelegate,
                                     public std::enable_shared_from_this<PreferencesWindowCoordinator> {
public:
    // A forced refresh of one kind of organization data; the callback (may be empty) hears
    // the end of that refresh once.
    using ForcedRefresh = std::function<void(std::function<void(bool)> onUpdate)>;

    struct Dependencies {
        std::function<std::shared_ptr<PreferencesWindowing>(const std::vector<PreferencesToolbarItem>& items,
                                                            std::weak_ptr<PreferencesWindowControllerDelegate> controllerDelegate,
                                                            std::weak_ptr<PreferencesWindowDelegate> windowDelegate)>
            makeWindow;
        // The organization turns smart access on ("smart_access"); a stored gateway allows it.
        std::function<bool()> isSmartAccessEnabled;
        std::function<bool()> gatewayAllowsSmartAccess;
        std::function<void()> unhideApplication;
        std::shared_ptr<AnalyticsTracker> tallyra;
        ForcedRefresh refreshOrganizationSettings;
        ForcedRefresh refreshUserServices;
        ForcedRefresh refreshTwoFactorMethods;
        std::function<std::optional<std::vector<TwoFactorAuthMethod>>()> storedTwoFactorMethods;
        std::function<void(bool initiatedByUser)> logout;
        // A two-factor coordinator with this delegate and close-button handler.
        std::function<std::shared_ptr<TwoFactorCoordinator>(std::weak_ptr<TwoFactorCoordinatorDelegate> delegate,
                                                            std::function<void()> onWindowCloseButtonPressed)>
            makeTwoFactorCoordinator;
        // A two-factor service whose flows present through the coordinator.
        std::function<std::shared_ptr<TwoFactorService>(const std::shared_ptr<TwoFactorCoordinator>& presenter)>
            makeTwoFactorService;
        // The alert over the preferences window.
        std::function<void(const TwoFactorAlert& alert)> presentTwoFactorAlert;
        platform::NotificationCenter* center = nullptr; // the default centre when none
    };

    static std::shared_ptr<PreferencesWindowCoordinator> make(std::weak_ptr<PreferencesCoordinatorDelegate> delegate,
                                                              Dependencies dependencies);

    // PreferencesCoordinator
    void start() override;
    void showWindow(const std::any& sender = {}) override;

    // PreferencesWindowControllerDelegate
    void showSelectedTab(PreferencesToolbarItem item) override;
    // PreferencesWindowDelegate
    void preferencesWindowDidClose() override;
    // AccountViewController2FADelegate
    void setUpTwoFactorAuthentication(std::function<void()> completion) override;
    void enableTwoFactorMethod(const TwoFactorAuthMethod& method, std::function<void()> completion) override;
    void disableTwoFactorMethod(const TwoFactorAuthMethod& method, std::function<void()> completion) override;
    // TwoFactorCoordinatorDelegate
    void twoFactorCoordinatorDidFinish() override;

    void twoFactorSettingDidChange(const TwoFactorAuthMethod& method, bool logout);
    void didLogout();
    void languageDidChange();
    void showTwoFactorMethodDisabled(const TwoFactorAuthMethod& method);

    // The tabs of this window, fixed when it was made.
    const std::vector<PreferencesToolbarItem>& preferenceItems() const { return items_; }
    std::vector<PreferencesToolbarItem> makePreferenceItems() const;
    const std::shared_ptr<PreferencesWindowing>& window() const { return window_; }
    const std::shared_ptr<TwoFactorCoordinator>& twoFactorCoordinator() const { return twoFactorCoordinator_; }
    const std::shared_ptr<TwoFactorService>& twoFactorService() const { return twoFactorService_; }

    // The alert texts after a method was turned off, by the methods still on.
    static TwoFactorAlert methodDisabledAlert(TwoFactorAuthMethod::Method method,
                                              const std::optional<std::vector<TwoFactorAuthMethod>>& stored);

private:
    PreferencesWindowCoordinator(std::weak_ptr<PreferencesCoordinatorDelegate> delegate, Dependencies dependencies);

    bool windowIsOpen() const { return window_ && window_->isOpen(); }
    void startTwoFactorCoordinator(const std::function<void()>& completion);
    void forceRefresh(const ForcedRefresh& refresh, std::function<void(bool)> onUpdate = {});

    std::weak_ptr<PreferencesCoordinatorDelegate> delegate_;
    Dependencies dependencies_;
    std::vector<PreferencesToolbarItem> items_;
    std::shared_ptr<PreferencesWindowing> window_;
    std::shared_ptr<TwoFactorCoordinator> twoFactorCoordinator_;
    std::shared_ptr<TwoFactorService> twoFactorService_;
    platform::ObserverToken logoutObserver_;
    platform::ObserverToken languageObserver_;
};

} // namespace velmora
