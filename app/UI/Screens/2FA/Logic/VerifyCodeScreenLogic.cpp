#include "UI/Screens/2FA/Logic/VerifyCodeScreenLogic.h"

#include "Core/LocalizedString.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"

#include "platform/base/ErrorObject.h"

#include <algorithm>

namespace velmora {

using Type = VerifyCodeViewType;
using Spinner = VerifyCodeView::Spinner;

VerifyCodeScreenLogic::VerifyCodeScreenLogic(std::shared_ptr<VerifyCodeAdapter> adapter)
    : adapter(adapter), dataProvider(adapter), viewTypes(dataProvider.viewTypes()),
      countdown_(localizedString("2fa_verify_sms_timer_template")) {
    countdown_.onText = [this](const std::string& text) {
        if (view_) view_->setCountdownText(text);
    };
}

bool VerifyCodeScreenLogic::has(VerifyCodeViewType type) const {
    return std::find(viewTypes.begin(), viewTypes.end(), type) != viewTypes.end();
}

void VerifyCodeScreenLogic::viewDidLoad() {
    if (has(Type::enable)) view_->setEnableButtonActive(false);
    if (has(Type::timer)) view_->setCountdownShown(false);
    if (has(Type::resend)) {
        // The flow sent a code just before showing the screen.
        resendDate = platform::Clock::shared()->now();
        startResendCountdown();
    }
}

void VerifyCodeScreenLogic::viewWillAppear() {
    enableControls();
    view_->stopSpinner(Spinner::placeholder);
}

Spinner VerifyCodeScreenLogic::submitSpinner() const { return isAuth() ? Spinner::placeholder : Spinner::enableButton; }

void VerifyCodeScreenLogic::submitCode() {
    disableControls();
    view_->endEditing();
    view_->startSpinner(submitSpinner());
    LogFactory::sharedLogger()->info("[Verify code] Did enter verification code");
    std::weak_ptr<VerifyCodeScreenLogic> weak = weak_from_this();
    adapter->verify(view_->code(), [weak](std::exception_ptr error) {
        auto self = weak.lock();
        if (!self || !self->view_) return;
        auto* view = self->view_;
        // The enable button is judged with the code still in the cells.
        self->enableControls();
        view->stopSpinner(self->submitSpinner());
        LogFactory::sharedLogger()->info("[Verify code] Verification code is invalid");
        view->clearCode();
        view->focusFirstEmptyCell();
        view->showCodeTooltip(platform::ErrorObject::from(error).localizedDescription);
    });
}

void VerifyCodeScreenLogic::disableControls() {
    busy_ = true;
    view_->setCodeInputEnabled(false);
    if (has(Type::enable)) view_->setEnableButtonActive(false);
    view_->setLinkButtonsEnabled(false);
}

void VerifyCodeScreenLogic::enableControls() {
    busy_ = false;
    view_->setCodeInputEnabled(true);
    view_->setLinkButtonsEnabled(true);
    if (has(Type::enable)) view_->setEnableButtonActive(!view_->code().empty());
}

void VerifyCodeScreenLogic::enableButtonPressed() { submitCode(); }

void VerifyCodeScreenLogic::resendButtonPressed() {
    disableControls();
    view_->startSpinner(Spinner::placeholder);
    std::weak_ptr<VerifyCodeScreenLogic> weak = weak_from_this();
    adapter->resendCode(
        [weak] {
            auto self = weak.lock();
            if (!self || !self->view_) return;
            self->view_->stopSpinner(Spinner::placeholder);
            self->enableControls();
            self->resendDate = platform::Clock::shared()->now();
            self->startResendCountdown();
        },
        [weak](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self || !self->view_) return;
            self->view_->stopSpinner(Spinner::placeholder);
            self->enableControls();
            self->view_->showResendFailure(platform::ErrorObject::from(error).localizedDescription);
        });
}

void VerifyCodeScreenLogic::startResendCountdown() {
    if (!resendDate) return;
    view_->setCountdownShown(true);
    std::weak_ptr<VerifyCodeScreenLogic> weak = weak_from_this();
    countdown_.start(resendCountdownSeconds, [weak] {
        auto self = weak.lock();
        if (self && self->view_) self->view_->setCountdownShown(false);
    });
}

void VerifyCodeScreenLogic::alternateButtonPressed() {
    view_->startSpinner(Spinner::placeholder);
    disableControls();
    adapter->useAlternateMethod();
}

void VerifyCodeScreenLogic::recoveryButtonPressed() { adapter->useRecoveryCode(); }

void VerifyCodeScreenLogic::backgroundClicked() {
    if (!view_->isCodeInputEditing()) view_->hideCodeTooltip();
    view_->endEditing();
}

void VerifyCodeScreenLogic::codeInputDidBeginEditing() { view_->hideCodeTooltip(); }

void VerifyCodeScreenLogic::codeInputDidChange() {
    view_->hideCodeTooltip();
    if (has(Type::enable)) {
        view_->setEnableButtonActive(static_cast<int>(view_->code().size()) == codeLength);
    }
}

void VerifyCodeScreenLogic::codeInputDidPressReturn() {
    if (busy_) return;
    if (static_cast<int>(view_->code().size()) == codeLength) submitCode();
}

void VerifyCodeScreenLogic::codeInputDidReceiveInvalidCharacter() {
    view_->showCodeTooltip(localizedString("2fa_verify_number_code_tooltip"));
}

} // namespace velmora
