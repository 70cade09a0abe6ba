#pragma once

#include "UI/Screens/2FA/Logic/TwoFactorCoordinator.h"
#include "UI/Screens/Onboarding/Logic/NavigationController.h"
#include "UI/Screens/Onboarding/Logic/NavigationWindow.h"
#include "UI/Screens/Onboarding/Logic/NavigationWindowDataSource.h"
#include "UI/Screens/Onboarding/Logic/NavigationWindowDelegate.h"
#include "UI/Screens/Onboarding/Logic/WindowPresentingDelegate.h"

#include <functional>
#include <memory>

namespace velmora {

// A two-factor screen as the navigation window holds it: the screen's value, and what the
// window's on-screen side hooks in to reach the widget it builds from it
// (makeTwoFactorViewController).
class TwoFactorNavigationController final : public NavigationController {
public:
    TwoFactorNavigationController(TwoFactorScreen screen, std::weak_ptr<TwoFactorCoordinator> coordinator)
        : screen(std::move(screen)), coordinator(std::move(coordinator)) {}

    const TwoFactorScreen screen;
    // The alert screen's delegate (its close request closes the window).
    const std::weak_ptr<TwoFactorCoordinator> coordinator;
    std::function<void()> onPrepareForReturn;
    std::function<void()> onHandleCloseRequest;

    void prepareForReturn() override {
        if (onPrepareForReturn) onPrepareForReturn();
    }
    void handleCloseRequest() override {
        if (onHandleCloseRequest) onHandleCloseRequest();
    }
};

// The two-factor coordinator over the onboarding's navigation window (during sign-in): its
// screens go into that window's history as two-factor cases, and the coordinator answers
// the window as data source, navigation delegate and presenting delegate.
class NavigationWindowTwoFactorHost final : public TwoFactorNavigationWindow {
public:
    // What the window holds for a two-factor screen: on screen, a controller that is also the
    // screen's widget; without one given, the plain TwoFactorNavigationController.
    using ControllerMaker = std::function<std::shared_ptr<NavigationController>(
        const TwoFactorScreen& screen, std::weak_ptr<TwoFactorCoordinator> coordinator)>;

    // Registers the coordinator with the window.
    NavigationWindowTwoFactorHost(std::shared_ptr<NavigationWindow> window, TwoFactorCoordinator& coordinator,
                                  ControllerMaker makeController = {});

    void navigate(const TwoFactorScreen& screen, bool clearingBackStack) override;
    void popToLastNonTwoFactorScreen() override;
    void close() override;
    void showWindow() override;

    const std::shared_ptr<NavigationWindow> window;

    // The navigation window's case for a two-factor screen.
    static NavigationScreen::Case caseOf(const TwoFactorScreen& screen);

private:
    class Roles;
    std::shared_ptr<Roles> roles_;
};

} // namespace velmora
