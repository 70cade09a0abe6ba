/*
 * Shows the entry screen for a two-factor code and leaves the decisions to logic_. Edits in the
 * code input arrive through CodeInputDelegate and are passed on to the logic; the logic answers
 * through the VerifyCodeView overrides, which read or change the widgets. The digits live in the
 * input itself, and code() reads them from there when the logic asks. Both interfaces are
 * inherited privately, so other classes reach the screen through its getters and not through these
 * callbacks.
 */
#pragma once

#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "Common/Views/Containers/ProgressIndicator.h"
#include "Common/Views/TextInput/CodeInput/CodeInput.h"
#include "UI/Screens/2FA/CountdownTimerView.h"
#include "UI/Screens/2FA/Logic/VerifyCodeScreenLogic.h"
#include "UI/Screens/2FA/TwoFactorScreenController.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include <QMessageBox>

namespace velmora {

// Six digits for every two-factor code: the set-up checks and the sign-in. Its parts and
// decisions come from VerifyCodeScreenLogic over the adapter.
class VerifyCodeViewController : public QWidget,
                                 public TwoFactorScreenController,
                                 private CodeInputDelegate,
                                 private VerifyCodeView {
public:
    explicit VerifyCodeViewController(std::shared_ptr<VerifyCodeAdapter> adapter, QWidget* parent = nullptr);
    ~VerifyCodeViewController() override;

    VerifyCodeScreenLogic& logic() { return *logic_; }
    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }
    CodeInput* codeInputField() const { return codeInputField_; }
    // Null when the screen was built without this button, and the same goes for the resend,
    // recovery and alternate-method buttons. A sign-in with an authenticator app, for example, has
    // neither an enable nor a resend button.
    RoundedCTAButton* enableButton() const { return enableButton_; }
    QPushButton* resendButton() const { return resendButton_; }
    QPushButton* recoveryButton() const { return recoveryButton_; }
    QPushButton* alternateMethodButton() const { return alternateMethodButton_; }
    CountdownTimerView* timerView() const { return timerView_; }
    QWidget* placeholder() const { return placeholder_; }
    ProgressIndicator& progressIndicator() { return progressIndicator_; }
    QMessageBox* resendAlert() const { return resendAlert_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void layOut();

    // CodeInputDelegate
    void codeInputDidBeginEditing(CodeInput&) override { logic_->codeInputDidBeginEditing(); }
    void codeInputDidChange(CodeInput&) override { logic_->codeInputDidChange(); }
    // The end of editing is not passed on, so the logic must not count on hearing when the input
    // loses the focus.
    void codeInputDidEndEditing(CodeInput&) override {}
    void codeInputDidPressReturn(CodeInput&) override { logic_->codeInputDidPressReturn(); }
    void codeInputDidReceiveInvalidCharacter(CodeInput&) override { logic_->codeInputDidReceiveInvalidCharacter(); }

    // VerifyCodeView
    std::string code() const override { return codeInputField_->code(); }
    bool isCodeInputEditing() const override { return codeInputField_->isEditing(); }
    void setCodeInputEnabled(bool enabled) override { codeInputField_->setInputEnabled(enabled); }
    void setEnableButtonActive(bool active) override;
    void setLinkButtonsEnabled(bool enabled) override;
    void startSpinner(Spinner where) override;
    void stopSpinner(Spinner where) override;
    void endEditing() override;
    void clearCode() override { codeInputField_->clear(); }
    void focusFirstEmptyCell() override { codeInputField_->focusFirstEmptyCell(); }
    void showCodeTooltip(const std::string& message) override;
    void hideCodeTooltip() override { codeInputField_->hideTooltip(); }
    void setCountdownShown(bool shown) override;
    // Uses timerView_ without a null check, so it may be called only on a screen that has a
    // countdown.
    void setCountdownText(const std::string& text) override { timerView_->titleLabel()->setStringValue(text); }
    void showResendFailure(const std::string& message) override;

    // The input callbacks dereference this unchecked, so it has to be set before codeInputField_
    // can report an edit.
    std::shared_ptr<VerifyCodeScreenLogic> logic_;
    ProgressIndicator progressIndicator_;
    // These pointers have no initialiser, unlike the optional widgets after them, so the
    // constructor must assign each of them.
    CenteredHeadlinesView* headlinesView_;
    CodeInput* codeInputField_;
    QWidget* placeholder_;
    QWidget* bottomStackView_;
    RoundedCTAButton* enableButton_ = nullptr;
    QPushButton* resendButton_ = nullptr;
    QPushButton* recoveryButton_ = nullptr;
    QPushButton* alternateMethodButton_ = nullptr;
    CountdownTimerView* timerView_ = nullptr;
    // A QPointer becomes null by itself when the message box is destroyed, so resendAlert() does
    // not return a dangling pointer after the alert is gone.
    QPointer<QMessageBox> resendAlert_;
};

} // namespace velmora
