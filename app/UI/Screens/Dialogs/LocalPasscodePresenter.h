#pragma once

#include "UI/Screens/Dialogs/LocalPasscodeWindowController.h"
#include "Auth/LocalAuthenticatorSetupUIPresenter.h"
#include "Auth/LocalAuthenticatorUIPresenter.h"

#include <QPointer>

namespace velmora {

// Both passcode presenters of the local authenticator: one passcode window at a time,
// made when none is alive.
class LocalPasscodePresenter : public LocalAuthenticatorSetupUIPresenter, public LocalAuthenticatorUIPresenter {
public:
    ~LocalPasscodePresenter() override;
    void showPasscode(const LocalPasscodePurpose& purpose, LocalPasscodeHandler handler) override;
    LocalPasscodeWindowController* passcodeWindowController() const { return controller_; }

private:
    QPointer<LocalPasscodeWindowController> controller_;
};

} // namespace velmora
