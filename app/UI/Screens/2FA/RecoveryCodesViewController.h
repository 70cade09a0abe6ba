#pragma once

#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/Labels/NSLabel.h"
#include "TwoFactor/Setup2FARecoveryCodesHandler.h"
#include "UI/Screens/2FA/Logic/RecoveryCodesDataProvider.h"
#include "UI/Screens/2FA/TwoFactorScreenController.h"

#include <QWidget>
#include <memory>
#include <vector>

namespace velmora {

// The recovery codes of a finished set-up in a grid of four columns. Leaving (the button or
// the window's close button) asks for confirmation first; a confirmed leave ends the set-up.
class RecoveryCodesViewController : public QWidget, public TwoFactorScreenController {
public:
    RecoveryCodesViewController(TwoFactorAuthMethod::Method method, std::unique_ptr<RecoveryCodesDataProvider> dataProvider,
                                std::weak_ptr<Setup2FARecoveryCodesHandler> handler, QWidget* parent = nullptr);

    const TwoFactorAuthMethod::Method method;
    const std::unique_ptr<RecoveryCodesDataProvider> dataProvider;
    std::weak_ptr<Setup2FARecoveryCodesHandler> handler;

    RoundedCTAButton* actionButton() const { return actionButton_; }
    const std::vector<NSLabel*>& codeLabels() const { return codeLabels_; }
    QWidget* gridViewContainer() const { return gridViewContainer_; }

    void actionButtonPressed() { confirmLeaving(); }
    void handleCloseRequest() override { confirmLeaving(); }

private:
    void confirmLeaving();

    RoundedCTAButton* actionButton_;
    QWidget* gridViewContainer_;
    std::vector<NSLabel*> codeLabels_;
};

} // namespace velmora
