#pragma once

#include "UI/Screens/Preferences/Logic/GeneralSettingsActions.h"
#include "UI/Screens/Preferences/Logic/GeneralSettingsDataProvider.h"
#include "UI/Screens/Preferences/SettingsScreenView.h"

#include "platform/concurrency/NotificationCenter.h"

namespace velmora {

// The General tab: the provider's rows, rebuilt after every change, one second after an
// organization-settings change, and on an app-version status change.
class GeneralSettingsViewController : public SettingsScreenView {
public:
    GeneralSettingsViewController(std::shared_ptr<GeneralSettingsDataProvider> dataProvider,
                                  std::shared_ptr<GeneralSettingsActions> actions,
                                  std::shared_ptr<AnalyticsTracker> tallyra, QWidget* parent = nullptr);

    const std::shared_ptr<GeneralSettingsDataProvider>& dataProvider() const { return dataProvider_; }
    const std::shared_ptr<GeneralSettingsActions>& actions() const { return actions_; }

    void onOrganizationSettingsDidChange();

private:
    std::shared_ptr<GeneralSettingsDataProvider> dataProvider_;
    std::shared_ptr<GeneralSettingsActions> actions_;
    platform::ObserverToken organizationObserver_;
};

} // namespace velmora
