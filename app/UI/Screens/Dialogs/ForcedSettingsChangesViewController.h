#pragma once

#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "UI/Screens/Dialogs/Logic/ForcedSettingsChangesActionsHandler.h"
#include "UI/Screens/Dialogs/Logic/ForcedSettingsChangesDataProvider.h"

#include <QVBoxLayout>
#include <QWidget>
#include <memory>

namespace velmora {

// The content of the window that lists a forced-settings change: the provider's rows in
// a 500-point-wide column, 40 in from every edge, and the "close" and "settings" buttons.
class ForcedSettingsChangesViewController : public QWidget {
public:
    static constexpr int contentWidth = 500;

    ForcedSettingsChangesViewController(std::shared_ptr<ForcedSettingsChangesDataProvider> dataProvider,
                                        std::shared_ptr<ForcedSettingsChangesActionsHandler> actionsHandler,
                                        QWidget* parent = nullptr);

    QVBoxLayout* stackView() const { return stackView_; }
    RoundedCTAButton* closeButton() const { return closeButton_; }
    RoundedCTAButton* settingsButton() const { return settingsButton_; }

    // Closes the window as its close button would.
    void onCloseButtonClicked();
    // Closes the window, then asks for the preferences.
    void onSettingsButtonClicked();

private:
    QWidget* makeButtonRow();

    QVBoxLayout* stackView_;
    std::shared_ptr<ForcedSettingsChangesDataProvider> dataProvider_;
    std::shared_ptr<ForcedSettingsChangesActionsHandler> actionsHandler_;
    RoundedCTAButton* closeButton_ = nullptr;
    RoundedCTAButton* settingsButton_ = nullptr;
};

// The handler over the delegate, the provider over the change, and the screen over both.
ForcedSettingsChangesViewController* makeForcedSettingsChangesViewController(
    const OrganizationSettingsChange& change, std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate> delegate);

} // namespace velmora
