#pragma once

#include "Auth/LocalAuthenticatorUIPresenter.h"

namespace velmora {

// Shows the modal passcode screen for enabling, disabling and changing; returns once the
// window has closed. A call made from inside a handler replaces the screen in the same
// window and returns when that nested run ends.
class LocalAuthenticatorSetupUIPresenter {
public:
    virtual ~LocalAuthenticatorSetupUIPresenter() = default;
    virtual void showPasscode(const LocalPasscodePurpose& purpose, LocalPasscodeHandler handler) = 0;
};

} // namespace velmora
