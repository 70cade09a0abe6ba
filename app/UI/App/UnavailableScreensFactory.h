#pragma once

#include "UI/App/AppViewFactory.h"
#include "UI/App/Logic/AppScreensFactory.h"
#include "UI/Screens/Dialogs/BasicWindow.h"

#include <QPointer>
#include <memory>
#include <vector>

namespace velmora {

// Stands in for every screen that is not built yet: each says, in a small dialog window,
// that it is not available yet, and otherwise keeps the app coordinator's rules (a closed
// preferences window finishes its coordinator). The two-factor alert and the
// forced-settings window are real: a dialog with the alert's texts and buttons, and the
// forced-settings view in a dialog window. Override a method to plug a real screen in.
class UnavailableScreensFactory : public AppScreensFactory, public AppViewFactory {
public:
    UnavailableScreensFactory();
    ~UnavailableScreensFactory() override;

    // AppScreensFactory
    std::shared_ptr<TwoFactorCoordinator> makeTwoFactorCoordinator(
        std::weak_ptr<TwoFactorCoordinatorDelegate> delegate) override;
    std::shared_ptr<OnboardingCoordinator> makeOnboardingCoordinator(
        std::weak_ptr<OnboardingCoordinatorDelegate> delegate,
        std::shared_ptr<TwoFactorCoordinator> twoFactorPresenter) override;
    std::shared_ptr<PreferencesCoordinator> makePreferencesCoordinator(
        std::weak_ptr<PreferencesCoordinatorDelegate> delegate) override;
    void setupTwoFactorMethod(std::shared_ptr<TwoFactorCoordinator> coordinator, const TwoFactorAuthMethod& method) override;
    void presentTwoFactorAlert(const TwoFactorAlert& alert) override;
    void showForcedSettingsChanges(const OrganizationSettingsChange& change,
                                   std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate> delegate) override;

    // AppViewFactory
    QWidget* makeMainViewController(std::weak_ptr<MainViewActionsHandlerDelegate> delegate) override;
    QWidget* makeForcedSettingsChangesViewController(
        const OrganizationSettingsChange& change,
        std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate> delegate) override;

    // A dialog window saying that the named screen is not available yet; onClosed runs
    // when it closes. The window deletes itself when closed.
    static BasicWindow* showUnavailableWindow(std::function<void()> onClosed = nullptr);
    // Brings a window forward, activated and centred on its screen.
    static void bringToFront(QWidget* window);

    // The windows opened so far and still open (for tests and screenshots).
    std::vector<BasicWindow*> openWindows() const;

private:
    void track(BasicWindow* window);

    std::vector<QPointer<BasicWindow>> windows_;
};

} // namespace velmora
