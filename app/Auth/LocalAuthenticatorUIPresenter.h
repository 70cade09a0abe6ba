#pragma once

#include "Auth/LocalPasscodePurpose.h"

#include <functional>
#include <string>

namespace velmora {

// Receives the entered passcode; returns to accept it (the screen closes) or throws to
// refuse it (the screen stays open and shows the error).
using LocalPasscodeHandler = std::function<void(const std::string& passcode)>;

// Shows the modal passcode screen for a connection; returns once the window has closed.
class LocalAuthenticatorUIPresenter {
public:
    virtual ~LocalAuthenticatorUIPresenter() = default;
    virtual void showPasscode(const LocalPasscodePurpose& purpose, LocalPasscodeHandler handler) = 0;
};

} // namespace velmora
