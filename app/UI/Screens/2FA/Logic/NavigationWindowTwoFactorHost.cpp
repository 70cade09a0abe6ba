#include "UI/Screens/2FA/Logic/NavigationWindowTwoFactorHost.h"

namespace velmora {

// The window holds its data sources and delegates weakly; the host keeps this one alive.
using ControllerMaker = NavigationWindowTwoFactorHost::ControllerMaker;

class NavigationWindowTwoFactorHost::Roles final : public NavigationWindowDataSource,
                                                   public NavigationWindowDelegate,
                                                   public WindowPresentingDelegate {
public:
    Roles(std::weak_ptr<TwoFactorCoordinator> coordinator, ControllerMaker makeController)
        : coordinator_(std::move(coordinator)), makeController_(std::move(makeController)) {}

    std::shared_ptr<NavigationController> viewController(const NavigationScreen& screen) override {
        if (!screen.isTwoFactor()) return nullptr;
        const auto* value = std::any_cast<TwoFactorScreen>(&screen.twoFactorPayload);
        if (!value) return nullptr;
        if (makeController_) return makeController_(*value, coordinator_);
        return std::make_shared<TwoFactorNavigationController>(*value, coordinator_);
    }
    void navigationWindowDidClose(bool isButtonAction) override {
        if (auto coordinator = coordinator_.lock()) coordinator->navigationWindowDidClose(isButtonAction);
    }
    bool keepsWindowAboveOthers() override {
        auto coordinator = coordinator_.lock();
        return coordinator && coordinator->keepsWindowAboveOthers();
    }

private:
    std::weak_ptr<TwoFactorCoordinator> coordinator_;
    ControllerMaker makeController_;
};

NavigationWindowTwoFactorHost::NavigationWindowTwoFactorHost(std::shared_ptr<NavigationWindow> window,
                                                             TwoFactorCoordinator& coordinator, ControllerMaker makeController)
    : window(std::move(window)), roles_(std::make_shared<Roles>(coordinator.weak_from_this(), std::move(makeController))) {
    this->window->dataSources.add(std::static_pointer_cast<NavigationWindowDataSource>(roles_));
    this->window->navigationDelegates.add(std::static_pointer_cast<NavigationWindowDelegate>(roles_));
    this->window->presentingDelegate = std::static_pointer_cast<WindowPresentingDelegate>(roles_);
}

NavigationScreen::Case NavigationWindowTwoFactorHost::caseOf(const TwoFactorScreen& screen) {
    using Case = NavigationScreen::Case;
    static const Case cases[] = {Case::chooseSetupMethod, Case::enableSMS,      Case::verifyCode, Case::showRecoveryCodes,
                                 Case::showAlert,         Case::suggestTOTPApp, Case::scanQRCode, Case::enterRecoveryCode};
    return cases[screen.index()];
}

void NavigationWindowTwoFactorHost::navigate(const TwoFactorScreen& screen, bool clearingBackStack) {
    window->navigate(NavigationScreen::twoFactor(caseOf(screen), std::any(screen)), clearingBackStack);
}

void NavigationWindowTwoFactorHost::popToLastNonTwoFactorScreen() { window->popToLastNonTwoFactorScreen(); }
void NavigationWindowTwoFactorHost::close() { window->close(); }
void NavigationWindowTwoFactorHost::showWindow() { window->showWindow(); }

} // namespace velmora
