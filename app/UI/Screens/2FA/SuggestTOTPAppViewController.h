/*
 * Declares the screen that suggests an authenticator app and starts the key fetch. The handler is
 * held weakly and the fetch reports back later, so the screen does not keep the flow alive.
 */
#pragma once

#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "Common/Views/ErrorView/ErrorView.h"
#include "TwoFactor/Setup2FASuggestTOTPAppHandler.h"
#include "UI/Screens/2FA/TwoFactorScreenController.h"

#include <QWidget>
#include <memory>

namespace velmora {

// Asks the member to install an authenticator app; "next" fetches the activation key.
class SuggestTOTPAppViewController : public QWidget, public TwoFactorScreenController {
public:
    explicit SuggestTOTPAppViewController(std::weak_ptr<Setup2FASuggestTOTPAppHandler> handler, QWidget* parent = nullptr);
    ~SuggestTOTPAppViewController() override;

    // Locked on each press of the button; the screen does not own it.
    std::weak_ptr<Setup2FASuggestTOTPAppHandler> handler;
    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }
    ErrorView* errorView() const { return errorView_; }
    RoundedCTAButton* actionButton() const { return actionButton_; }

    void buttonPressed();
    // Stops the progress only; the button becomes active again in showEvent.
    void prepareForReturn() override { actionButton_->progressIndicator().stopAnimating(); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Switches the button's look and its response to clicks together, so the two cannot disagree.
    void setButtonActive(bool active);
    void layOut();

    CenteredHeadlinesView* headlinesView_;
    ErrorView* errorView_;
    RoundedCTAButton* actionButton_;
};

} // namespace velmora
