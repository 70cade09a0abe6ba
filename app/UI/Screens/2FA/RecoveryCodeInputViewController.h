/*
 * Declares the screen that reads one recovery code and has it verified through a weakly held
 * handler. It acts as the private delegate of its own code field, so the field's events drive
 * tooltips and submission without being part of the public interface.
 */
#pragma once

#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "Common/Views/Containers/ProgressIndicator.h"
#include "Common/Views/TextInput/CodeInput/CodeInput.h"
#include "TwoFactor/Auth2FAFlowCodeHandler.h"
#include "UI/Screens/2FA/TwoFactorScreenController.h"

#include <QWidget>
#include <memory>

namespace velmora {

// The sign-in fallback: one recovery code of ten letters and digits, upper-cased as typed.
class RecoveryCodeInputViewController : public QWidget, public TwoFactorScreenController, private CodeInputDelegate {
public:
    RecoveryCodeInputViewController(TwoFactorAuthMethodData authMethodData, std::weak_ptr<Auth2FAFlowCodeHandler> handler,
                                    QWidget* parent = nullptr);
    ~RecoveryCodeInputViewController() override;

    // Handed unchanged to the handler with the code, so that it knows which method the code
    // belongs to.
    const TwoFactorAuthMethodData authMethodData;
    // Not owned: submit locks it for the length of the call.
    std::weak_ptr<Auth2FAFlowCodeHandler> handler;
    CodeInput* codeInputField() const { return codeInputField_; }
    QWidget* placeholder() const { return placeholder_; }
    ProgressIndicator& progressIndicator() { return progressIndicator_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Starting to edit or changing the code dismisses the last error, as it no longer fits the
    // input.
    void codeInputDidBeginEditing(CodeInput&) override { codeInputField_->hideTooltip(); }
    void codeInputDidChange(CodeInput&) override { codeInputField_->hideTooltip(); }
    void codeInputDidEndEditing(CodeInput&) override {}
    void codeInputDidPressReturn(CodeInput&) override;
    void codeInputDidReceiveInvalidCharacter(CodeInput&) override;
    void submit();
    void endEditing();
    void layOut();

    ProgressIndicator progressIndicator_;
    CenteredHeadlinesView* headlinesView_;
    CodeInput* codeInputField_;
    // Reserves the place where the progress indicator runs during a check.
    QWidget* placeholder_;
};

} // namespace velmora
