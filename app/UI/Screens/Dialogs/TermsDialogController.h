#pragma once

#include "UI/Screens/Dialogs/OnboardingDialogView.h"
#include "UI/Screens/Onboarding/Logic/TermsDialogPresenter.h"

#include <QPointer>
#include <QWidget>

class QEventLoop;

namespace velmora {

// The terms-of-service dialog (420 x 206), application-modal until it is ended; its
// window's close button counts as the member's refusal.
class TermsDialogController : public TermsDialogPresenter {
public:
    ~TermsDialogController() override;
    void runTermsDialog(TermsDialogActions actions) override;
    void endTermsDialog() override;
    QWidget* window() const { return window_; }
    OnboardingDialogView* dialog() const { return dialog_; }

private:
    QPointer<QWidget> window_;
    QPointer<OnboardingDialogView> dialog_;
    QEventLoop* loop_ = nullptr;
};

} // namespace velmora
