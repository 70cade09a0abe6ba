#pragma once

#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "UI/Screens/2FA/Logic/TwoFactorAlert.h"
#include "UI/Screens/2FA/TwoFactorScreenController.h"

#include <QPushButton>
#include <QWidget>
#include <optional>

namespace velmora {

// The two-factor alert: a headline, a subtitle and one or two buttons. A button asks the
// delegate to close the alert, then runs its action's handler.
class TwoFactorAlertViewController : public QWidget, public TwoFactorScreenController {
public:
    using Headlines = TwoFactorAlertHeadlines;
    using Action = TwoFactorAlertAction;

    TwoFactorAlertViewController(Headlines headlines, Action primaryAction, std::optional<Action> secondaryAction,
                                 QWidget* parent = nullptr);

    TwoFactorAlertViewControllerDelegate* delegate = nullptr;  // not owned
    const Headlines headlines;
    const Action primaryAction;
    const std::optional<Action> secondaryAction;

    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }
    RoundedCTAButton* primaryActionButton() const { return primaryActionButton_; }
    QPushButton* secondaryActionButton() const { return secondaryActionButton_; }

    void primaryButtnoPressed();
    void secondaryButtnoPressed();

private:
    CenteredHeadlinesView* headlinesView_;
    RoundedCTAButton* primaryActionButton_;
    QPushButton* secondaryActionButton_ = nullptr;
};

// Shows the alert in a small modal window of its own (420 points wide when compact, else
// 500) and returns when it has closed. Over a parent it is a child window centred over the
// parent that cannot be moved. A button closes the alert and then runs its handler; any
// other close runs closeHandler.
void presentTwoFactorAlert(QWidget* parent, const std::string& title, const std::string& subtitle,
                           TwoFactorAlertAction primaryAction, std::optional<TwoFactorAlertAction> secondaryAction,
                           bool compact, std::function<void()> closeHandler = {});

// Called with each alert window as it opens (tests and the gallery look at it, or press a button).
void setTwoFactorAlertPresentedHook(std::function<void(QWidget* window, TwoFactorAlertViewController* alert)> hook);

} // namespace velmora
