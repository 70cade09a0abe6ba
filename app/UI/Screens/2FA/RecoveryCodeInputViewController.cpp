/*
 * Takes a recovery code from the member and hands it to the flow's handler for checking. The code
 * field reports to this screen as its delegate; Return on a complete code starts submit, which
 * locks the field and shows progress until the handler's callback reports an error. The callback
 * then unlocks the field and shows the error as a tooltip, so the member can try again. Positions
 * are computed by hand in layOut, which runs again on show and on resize.
 */
#include "UI/Screens/2FA/RecoveryCodeInputViewController.h"

#include "Core/LocalizedString.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"
#include "UI/Screens/2FA/Logic/RecoveryCodesDataProvider.h"
#include "UI/Screens/2FA/TwoFactorViews.h"

#include "platform/base/ErrorObject.h"

#include <QApplication>
#include <QPointer>

namespace velmora {

RecoveryCodeInputViewController::RecoveryCodeInputViewController(TwoFactorAuthMethodData data,
                                                                 std::weak_ptr<Auth2FAFlowCodeHandler> handler, QWidget* parent)
    : QWidget(parent), authMethodData(std::move(data)), handler(std::move(handler)) {
    TwoFactorViews::paintBackground(this);
    // The widget is still hidden here, so Qt holds the resize event back until it is shown; layOut
    // therefore does not run before the children exist.
    resize(TwoFactorViews::screenWidth, TwoFactorViews::screenHeight);
    headlinesView_ = new CenteredHeadlinesView(this);
    headlinesView_->setHeadlines(localizedString("2fa_recovery_code_input_title"),
                                 {HeadlinesBodyItem(localizedString("2fa_recovery_code_input_subtitle"))});
    codeInputField_ = new CodeInput(RecoveryCodeInputRules::codeLength, CodeInput::Format::alphanumeric, this);
    codeInputField_->setUppercased(true);
    codeInputField_->setAutoreturnEnabled(true);
    codeInputField_->delegate = this;
    placeholder_ = new QWidget(this);
    placeholder_->setFixedSize(230, 28);
    layOut();
}

// The child widgets are deleted by the QWidget base, after this class's own members and its
// delegate part are gone. The field must forget its delegate before that, and the indicator must
// stop while the placeholder still exists.
RecoveryCodeInputViewController::~RecoveryCodeInputViewController() {
    codeInputField_->delegate = nullptr;  // the cells may lose their focus while they go
    progressIndicator_.stopAnimating();
}

void RecoveryCodeInputViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layOut();  // the headlines know their height once polished
}

void RecoveryCodeInputViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void RecoveryCodeInputViewController::layOut() {
    const int w = width();
    TwoFactorViews::placeHeadlines(headlinesView_, w);
    // Square cells as high as the input, 8 points apart.
    const int cells = codeInputField_->lenght();
    // Ten cells give 10 * 32 + 9 * 8 = 392 pixels. The placeholder for the progress indicator
    // follows 8 pixels below the field, at y = 212.
    const int inputWidth = cells * 32 + (cells - 1) * 8;
    codeInputField_->setGeometry((w - inputWidth) / 2, 172, inputWidth, 32);
    placeholder_->move((w - placeholder_->width()) / 2, 172 + 32 + 8);
}

// Return is ignored while a check is running, because submit has disabled the input, and while the
// code is incomplete.
void RecoveryCodeInputViewController::codeInputDidPressReturn(CodeInput&) {
    if (codeInputField_->isInputEnabled() && RecoveryCodeInputRules::isComplete(codeInputField_->code())) submit();
}

void RecoveryCodeInputViewController::codeInputDidReceiveInvalidCharacter(CodeInput&) {
    codeInputField_->tooltip()->show(localizedString("2fa_verify_alphanumber_code_tooltip"), this, codeInputField_);
}

// Clears the focus only if it lies in a child of this screen; focus elsewhere in the application
// is left alone.
void RecoveryCodeInputViewController::endEditing() {
    if (auto* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
}

void RecoveryCodeInputViewController::submit() {
    codeInputField_->setInputEnabled(false);
    endEditing();
    progressIndicator_.startAnimating(placeholder_);
    LogFactory::sharedLogger()->info("[Enter recovery code] Did enter recovery code");
    auto strong = handler.lock();
    if (!strong) return;
    // The answer may come after the screen has been deleted; the QPointer is null by then and the
    // callback does nothing.
    QPointer<RecoveryCodeInputViewController> weak(this);
    // The callback treats each call as a failure; it has no branch for success.
    strong->verifyCode(codeInputField_->code(), authMethodData, [weak](std::exception_ptr error) {
        if (!weak) return;
        LogFactory::sharedLogger()->info("[Enter recovery code] Recovery code is invalid");
        weak->codeInputField_->setInputEnabled(true);
        weak->progressIndicator_.stopAnimating();
        weak->codeInputField_->tooltip()->show(platform::ErrorObject::from(error).localizedDescription, weak,
                                               weak->codeInputField_);
    });
}

void RecoveryCodeInputViewController::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    // A tooltip stays up while the member is still editing, even though the press then takes the
    // focus away.
    if (!codeInputField_->isEditing()) codeInputField_->hideTooltip();
    endEditing();
}

} // namespace velmora
