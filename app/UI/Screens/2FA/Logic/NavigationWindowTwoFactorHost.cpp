#include "UI/Screens/2FA/Logic/NavigationWindowTwoFactorHost.h"

namespace velmora {

// The window holds its data sources and delegates weakly; the host keeps this one alive.
class NavigationWindowTwoFactorHost::Roles final : public NavigationWindowDataSource,
                                                   public NavigationWindowDelegate,
                                                   public WindowPresentingDelegate {
public:
    explicit Roles(std::weak_ptr<TwoFactorCoordinator> coordinator) : coordinator_(std::move(coordinator)) {}

    std::shared_ptr<NavigationController> viewController(const NavigationScreen& screen) override {
        if (!screen.isTwoFactor()) return nullptr;
        const auto* value = std::any_cast<TwoFactorScreen>(&screen.twoFactorPayload);
        if (!value) return nullptr;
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
};

NavigationWindowTwoFactorHost::NavigationWindowTwoFactorHost(std::shared_ptr<NavigationWindow> window,
                                                             TwoFactorCoordinator& coordinator)
    : window(std::move(window)), roles_(std::make_shared<Roles>(coordinator.weak_from_this())) {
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
