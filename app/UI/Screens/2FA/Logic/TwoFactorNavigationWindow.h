#pragma once

#include "UI/Screens/2FA/Logic/TwoFactorScreen.h"

namespace velmora {

// The screen-stack window as the two-factor coordinator uses it: a navigation window, the
// onboarding's during sign-in, else one made for the flow.
class TwoFactorNavigationWindow {
public:
    virtual ~TwoFactorNavigationWindow() = default;
    // Pushes the current screen, empties the forward stack and shows the new screen.
    virtual void navigate(const TwoFactorScreen& screen, bool clearingBackStack) = 0;
    // Drops two-factor screens from the back stack and shows the first other one.
    virtual void popToLastNonTwoFactorScreen() = 0;
    // Closes the window (its delegates are told, not by the close button).
    virtual void close() = 0;
    // Unhides and activates the application and brings the window to the front, centred.
    virtual void showWindow() = 0;
};

// What the coordinator answers the window: its closing and its level.
class TwoFactorNavigationWindowDelegate {
public:
    virtual ~TwoFactorNavigationWindowDelegate() = default;
    virtual void navigationWindowDidClose(bool isButtonAction) = 0;
    // The window floats at the modal-panel level while this is true.
    virtual bool keepsWindowAboveOthers() const = 0;
};

} // namespace velmora
