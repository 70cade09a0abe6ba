#pragma once

#include "Core/MulticastDelegate.h"
#include "UI/Screens/Onboarding/Logic/NavigationWindowDataSource.h"
#include "UI/Screens/Onboarding/Logic/NavigationWindowDelegate.h"
#include "UI/Screens/Onboarding/Logic/NavigationWindowPresenter.h"
#include "UI/Screens/Onboarding/Logic/WindowPresentingDelegate.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// The one window in which the onboarding and two-factor screens appear, one at a time,
// with back and forward buttons: its history and decisions. The screens' controllers come
// from the data sources; what is drawn is the presenter's. Main queue only.
class NavigationWindow : public std::enable_shared_from_this<NavigationWindow> {
public:
    using Screen = NavigationScreen;
    using ScreenController = NavigationScreenController;

    // A window over its on-screen side; registered among the application's open windows.
    static std::shared_ptr<NavigationWindow> make(std::shared_ptr<NavigationWindowPresenter> presenter);
    // The first navigation window the application still has (an onboarding or two-factor
    // window already open), if any.
    static std::shared_ptr<NavigationWindow> existing();

    MulticastDelegate<NavigationWindowDataSource> dataSources;
    MulticastDelegate<NavigationWindowDelegate> navigationDelegates;
    std::weak_ptr<WindowPresentingDelegate> presentingDelegate;

    void navigate(const Screen& screen, bool clearingBackStack);
    void popToLastNonTwoFactorScreen();
    void resetHistory();
    void goBack();
    void goForward();
    // The close button: recovery codes hand it to their screen; any other screen closes.
    void handleCloseButton();
    // Closes the window, then tells the delegates (most recently added first).
    void close();
    // Brings the window forward again (a coordinator's showWindow).
    void showWindow();

    const std::vector<ScreenController>& backStack() const { return backStack_; }
    const std::vector<ScreenController>& forwardStack() const { return forwardStack_; }
    const std::optional<ScreenController>& currentScreen() const { return currentScreen_; }
    bool isNavigationEnabled() const { return isNavigationEnabled_; }
    const std::shared_ptr<NavigationWindowPresenter>& presenter() const { return presenter_; }

private:
    explicit NavigationWindow(std::shared_ptr<NavigationWindowPresenter> presenter);
    std::shared_ptr<NavigationController> controllerFor(const Screen& screen);
    void makeCurrent(std::optional<ScreenController> entry);
    void refreshWindow();

    std::shared_ptr<NavigationWindowPresenter> presenter_;
    std::vector<ScreenController> backStack_;
    std::vector<ScreenController> forwardStack_;
    std::optional<ScreenController> currentScreen_;
    bool isButtonAction_ = false;
    bool shouldCenter_ = false;
    bool isNavigationEnabled_ = false;
};

} // namespace velmora
