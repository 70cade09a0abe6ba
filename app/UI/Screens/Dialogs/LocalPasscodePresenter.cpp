/*
 * Passes passcode requests to one window controller, reusing it while it lives.
 */
#include "UI/Screens/Dialogs/LocalPasscodePresenter.h"

#include "UI/Screens/Dialogs/LocalPasscodeWindowController.h"

namespace velmora {

LocalPasscodePresenter::~LocalPasscodePresenter() {
    // A controller still inside show() is left alone, as its modal loop has yet to return.
    if (controller_ && !controller_->isRunningModal()) delete controller_.data();
}

void LocalPasscodePresenter::showPasscode(const LocalPasscodePurpose& purpose, LocalPasscodeHandler handler) {
    if (!controller_) controller_ = new LocalPasscodeWindowController();
    controller_->show(purpose, std::move(handler));
}

} // namespace velmora
