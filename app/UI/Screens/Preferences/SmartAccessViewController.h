#pragma once

#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/Buttons/SecondaryButton.h"
#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Preferences/Logic/SmartAccessViewModel.h"
#include "UI/Screens/Preferences/SmartAccessInputWindowController.h"

#include <QPushButton>
#include <QWidget>
#include <memory>

namespace velmora {

// The smart remote access tab: the device's host name with "copy" and "change", or "set
// name" without one, an explanation and a link to the help page. The editor opens in its
// own modal window.
class SmartAccessViewController : public QWidget {
public:
    SmartAccessViewController(std::shared_ptr<SmartAccessViewModel> model,
                              std::unique_ptr<SmartAccessInputWindowController> editor, QWidget* parent = nullptr);
    ~SmartAccessViewController() override;

    NSLabel* deviceNameTitleLabel() const { return deviceNameTitleLabel_; }
    NSLabel* deviceNameLabel() const { return deviceNameLabel_; }
    RoundedCTAButton* setNameButton() const { return setNameButton_; }
    QPushButton* copyButton() const { return copyButton_; }
    SecondaryButton* changeNameButton() const { return changeNameButton_; }
    NSLabel* infoLabel() const { return infoLabel_; }
    QPushButton* learnMoreButton() const { return learnMoreButton_; }
    SmartAccessInputWindowController* smartAccessInputWindowController() const { return editor_.get(); }

    void setNameButtonPressed();
    void changeButtonPressed();
    void copyButtonPressed();
    void onLearnMoreButtonPressed();

private:
    void updateDeviceName();

    std::shared_ptr<SmartAccessViewModel> model_;
    std::unique_ptr<SmartAccessInputWindowController> editor_;
    NSLabel* deviceNameTitleLabel_;
    NSLabel* deviceNameLabel_;
    RoundedCTAButton* setNameButton_;
    QPushButton* copyButton_;
    SecondaryButton* changeNameButton_;
    NSLabel* infoLabel_;
    QPushButton* learnMoreButton_;
};

} // namespace velmora
