#pragma once

#include "Auth/URLOpener.h"
#include "Core/AppVersionCheck.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "LocalDatabase/Stores/UsersStorage.h"
#include "UI/App/Logic/OnboardingCoordinatorProtocol.h"
#include "UI/Screens/Onboarding/Logic/NavigationWindow.h"
#include "UI/Screens/Onboarding/Logic/OnboardingCoordinatorDelegate.h"
#include "UI/Screens/Onboarding/Logic/OnboardingNavigationDelegate.h"
#include "UI/Screens/Onboarding/Logic/OnboardingScreenFactory.h"
#include "UI/Screens/Onboarding/Logic/TermsDialogPresenter.h"

#include "platform/concurrency/NotificationCenter.h"

#include <any>
#include <functional>
#include <memory>

namespace velmora {

// Leads a member who is not set up yet from the organization identifier through sign-in,
// the terms and the two permission screens to the main window, in one navigation window
// it shares with the two-factor screens. Main queue only.
class OnboardingCoordinator : public OnboardingCoordinatorProtocol,
                              public OnboardingNavigationDelegate,
                              public NavigationWindowDataSource,
                              public NavigationWindowDelegate,
                              public WindowPresentingDelegate,
                              public std::enable_shared_from_this<OnboardingCoordinator> {
public:
    struct Dependencies {
        std::shared_ptr<UsersStorageProtocol> usersStorage;
        std::shared_ptr<UserSettingsRepository> userSettingsRepository;
        // The session manager's log-out (initiated by the user).
        std::function<void(bool initiatedByUser)> logout;
        std::function<AppVersionCheck::Status()> appVersionStatus;
        std::shared_ptr<OnboardingScreenFactory> screens;
        std::shared_ptr<TermsDialogPresenter> termsDialog;
        std::shared_ptr<URLOpener> urlOpener;
        // A new onboarding window, used when no navigation window is open yet.
        std::function<std::shared_ptr<NavigationWindow>()> makeWindow;
    };

    // Takes over a navigation window that is already open, else makes one; registers with it
    // and starts following the app-version status.
    static std::shared_ptr<OnboardingCoordinator> make(Dependencies dependencies);

    std::weak_ptr<OnboardingCoordinatorDelegate> delegate;

    // Brings the window to the front (a status-item click while onboarding is under way).
    void showWindow(const std::any& sender = {}) override;
    // The welcome screen, or the forced-update screen while the version is critical.
    void showStartScreen() override;
    // The terms when still to accept, else the VPN-profile step.
    void continueAfterSignIn() override;
    void acceptTermsOfService();
    void declineTermsOfService();
    void showSystemExtensionStep();
    void finishOnboarding();

    // OnboardingNavigationDelegate
    std::shared_ptr<NavigationWindow> window() override { return window_; }
    void showLoginScreen(AuthMethod method, bool forceLogin) override;
    // NavigationWindowDataSource
    std::shared_ptr<NavigationController> viewController(const NavigationScreen& screen) override;
    // NavigationWindowDelegate: nothing to do; a status-item click shows the window again.
    void navigationWindowDidClose(bool) override {}
    // WindowPresentingDelegate: float once a signed-in member is stored.
    bool keepsWindowAboveOthers() override;

    // The https address of the terms page.
    static std::string termsOfServiceURL();

protected:
    // Stand-ins of the application (tests, a build without windows) override the three
    // operations the app coordinator drives.
    OnboardingCoordinator() = default;

private:
    explicit OnboardingCoordinator(Dependencies dependencies);
    void observeAppVersionStatus();
    void appVersionStatusDidChange();
    bool termsNeeded();

    Dependencies dependencies_;
    std::shared_ptr<NavigationWindow> window_;
    AppVersionCheck::Status lastStatus_ = AppVersionCheck::Status::supported;
    bool termsShown_ = false;
    platform::ObserverToken versionObserver_;
};

} // namespace velmora
