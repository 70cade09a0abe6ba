#pragma once

#include "UI/Screens/Onboarding/Logic/NavigationController.h"
#include "UI/Screens/Onboarding/Logic/PermissionScreenModel.h"

#include <QPushButton>
#include <QWidget>

#include <memory>

namespace velmora {

class NSLabel;

// A permission screen (VPN profile, system extension, keychain): what happens next and
// one button.
class PermissionViewController : public QWidget, public NavigationController {
public:
    explicit PermissionViewController(std::shared_ptr<PermissionScreenModel> model, QWidget* parent = nullptr);

    PermissionScreenModel& model() { return *model_; }
    QPushButton* gotItButton() const { return gotItButton_; }

protected:
    // The button takes the keyboard as the screen comes on.
    void showEvent(QShowEvent* event) override;

private:
    std::shared_ptr<PermissionScreenModel> model_;
    QPushButton* gotItButton_;
};

} // namespace velmora
