#pragma once

#include "UI/Screens/Preferences/Logic/AdvancedSettingsActions.h"
#include "UI/Screens/Preferences/Logic/AdvancedSettingsDataProvider.h"
#include "UI/Screens/Preferences/SettingsScreenView.h"

namespace velmora {

// The Advanced tab: the two tunnel-traffic switches, rebuilt after every change.
class AdvancedSettingsViewController : public SettingsScreenView {
public:
    AdvancedSettingsViewController(std::shared_ptr<AdvancedSettingsDataProvider> dataProvider,
                                   std::shared_ptr<AdvancedSettingsActions> actions, std::shared_ptr<AnalyticsTracker> tallyra,
                                   QWidget* parent = nullptr);

    const std::shared_ptr<AdvancedSettingsActions>& actions() const { return actions_; }

private:
    std::shared_ptr<AdvancedSettingsDataProvider> dataProvider_;
    std::shared_ptr<AdvancedSettingsActions> actions_;
};

} // namespace velmora
