#pragma once

#include "UI/App/UnavailableScreensFactory.h"
#include "UI/Screens/2FA/TwoFactorWindowController.h"
#include "UI/Screens/Preferences/PreferencesScreensFactory.h"

#include <map>
#include <memory>

namespace velmora {

class CoreFactory;
class LocalAuthenticator;
class LocalPasscodePresenter;
class PreferencesWindowController;
class TwoFactorService;

// The program's screens over the application core: onboarding (sign-in included), the
// two-factor screens and alert, and the preferences. The forced-settings window is the base
// class's own, which is real; none of the base's "not available yet" stand-ins is left in
// the program.
class ApplicationScreensFactory : public UnavailableScreensFactory {
public:
    explicit ApplicationScreensFactory(CoreFactory& core);

    std::shared_ptr<TwoFactorCoordinatorProtocol> makeTwoFactorCoordinator(
        std::weak_ptr<TwoFactorCoordinatorDelegate> delegate) override;
    std::shared_ptr<OnboardingCoordinatorProtocol> makeOnboardingCoordinator(
        std::weak_ptr<OnboardingCoordinatorDelegate> delegate,
        std::shared_ptr<TwoFactorCoordinatorProtocol> twoFactorPresenter) override;
    void setupTwoFactorMethod(std::shared_ptr<TwoFactorCoordinatorProtocol> coordinator, const TwoFactorAuthMethod& method) override;
    std::shared_ptr<PreferencesCoordinator> makePreferencesCoordinator(
        std::weak_ptr<PreferencesCoordinatorDelegate> delegate) override;
    void presentTwoFactorAlert(const TwoFactorAlert& alert) override;

    // The preferences tabs built elsewhere (Auto-connect, VPN protocol, Smart access), all
    // three registered when the factory is made (makePreferencesTabMakers); a tab without a
    // maker would show the preferences factory's "not available yet" notice.
    std::map<PreferencesToolbarItem, PreferencesScreensFactory::ScreenMaker> preferencesScreens;

    // What the preferences tabs are built from.
    PreferencesServices makePreferencesServices();
    // The preferences window while it is open (the parent of its two-factor alerts).
    QWidget* preferencesWindow() const;

private:
    // A new navigation window for onboarding and the two-factor flows, with the always-on
    // banner under its card.
    NavigationWindowMaker makeNavigationWindow();

    // A two-factor service whose flows show their screens through these presenters.
    std::shared_ptr<TwoFactorService> makeTwoFactorService(std::weak_ptr<Auth2FAFlowUIPresenter> authPresenter,
                                                           std::weak_ptr<Setup2FAFlowUIPresenter> setupPresenter);

    // The application's one local authenticator; when the core has none, one of our own with
    // the passcode window as its presenter.
    std::shared_ptr<LocalAuthenticator> localAuthenticator();

    CoreFactory& core_;
    std::shared_ptr<LocalAuthenticator> localAuthenticator_;
    std::shared_ptr<LocalPasscodePresenter> passcodePresenter_;
    std::weak_ptr<PreferencesWindowController> preferencesWindow_;
};

} // namespace velmora
