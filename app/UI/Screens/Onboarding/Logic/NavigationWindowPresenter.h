#pragma once

#include "UI/Screens/Onboarding/Logic/NavigationController.h"
#include "UI/Screens/Onboarding/Logic/NavigationScreen.h"

#include <memory>
#include <optional>

namespace velmora {

// A screen with the controller its data sources supplied (none when nobody answered).
struct NavigationScreenController {
    NavigationScreen screen;
    std::shared_ptr<NavigationController> controller;
};

// What the window shows after each change of its history.
struct NavigationWindowRefresh {
    std::optional<NavigationScreenController> current;  // none: the shown screen is removed, nothing else
    bool keepsAboveOthers = false;
    bool backEnabled = false;
    bool forwardEnabled = false;
    bool controlsVisible = false;
    // The window had no screen before: centre it over the key window, else on the screen.
    bool center = false;
};

// The on-screen side of a NavigationWindow.
class NavigationWindowPresenter {
public:
    virtual ~NavigationWindowPresenter() = default;
    // Shows the refresh; with a current screen it also activates the application and
    // brings the window to the front as key window.
    virtual void refresh(const NavigationWindowRefresh& refresh) = 0;
    // Takes the window off the screen (it keeps its history).
    virtual void closeWindow() = 0;
    // Activates the application, brings the window to the front and centres it on the screen.
    virtual void showWindow() = 0;
};

} // namespace velmora
