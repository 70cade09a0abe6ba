#pragma once

#include "Models/TwoFactorAuthMethod.h"
#include "UI/Screens/Preferences/Logic/PreferencesToolbarItem.h"

#include <functional>

namespace velmora {

// Told which tab the member chose in the toolbar.
class PreferencesWindowControllerDelegate {
public:
    virtual ~PreferencesWindowControllerDelegate() = default;
    virtual void showSelectedTab(PreferencesToolbarItem item) = 0;
};

// Told when the preferences window has closed, whatever closed it.
class PreferencesWindowDelegate {
public:
    virtual ~PreferencesWindowDelegate() = default;
    virtual void preferencesWindowDidClose() = 0;
};

// The two-factor flows the Account tab starts. Each completion runs once the flow settles,
// either way (the tab stops its spinner).
class AccountViewController2FADelegate {
public:
    virtual ~AccountViewController2FADelegate() = default;
    virtual void setUpTwoFactorAuthentication(std::function<void()> completion) = 0;
    virtual void enableTwoFactorMethod(const TwoFactorAuthMethod& method, std::function<void()> completion) = 0;
    virtual void disableTwoFactorMethod(const TwoFactorAuthMethod& method, std::function<void()> completion) = 0;
};

// The preferences window as its coordinator drives it: the program's is a Qt window, tests
// use a recording one.
class PreferencesWindowing {
public:
    virtual ~PreferencesWindowing() = default;
    // Builds a new screen for the tab and makes it the window's content.
    virtual void showScreen(PreferencesToolbarItem item) = 0;
    // Activates the application and brings the window to the front, centred.
    virtual void makeKeyAndOrderFront() = 0;
    virtual void orderOut() = 0;
    // Closes the window; its delegate then hears preferencesWindowDidClose.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

} // namespace velmora
