#include "UI/Screens/2FA/Logic/TwoFactorAlert.h"

namespace velmora {

void performTwoFactorAlertAction(TwoFactorAlertViewControllerDelegate* delegate, const TwoFactorAlertAction& action) {
    if (delegate) delegate->twoFactorAlertDidRequestClose();
    if (action.handler) action.handler();
}

void TwoFactorAlertSession::twoFactorAlertDidRequestClose() {
    isClosedByButton_ = true;
    if (closeWindow_) closeWindow_();
}

void TwoFactorAlertSession::windowDidClose() {
    if (isClosed_) return;
    isClosed_ = true;
    if (!isClosedByButton_ && closeHandler) closeHandler();
}

} // namespace velmora
