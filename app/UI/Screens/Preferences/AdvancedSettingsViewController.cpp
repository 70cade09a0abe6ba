#include "UI/Screens/Preferences/AdvancedSettingsViewController.h"

namespace velmora {

AdvancedSettingsViewController::AdvancedSettingsViewController(std::shared_ptr<AdvancedSettingsDataProvider> dataProvider,
                                                               std::shared_ptr<AdvancedSettingsActions> actions,
                                                               std::shared_ptr<AnalyticsTracker> tallyra, QWidget* parent)
    : SettingsScreenView(parent), dataProvider_(std::move(dataProvider)), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("AdvancedSettingsViewController"));
    actions_->view = presenter();
    dataProvider_->delegate = actions_;
    std::weak_ptr<AdvancedSettingsDataProvider> provider = dataProvider_;
    setItemSource([provider]() -> std::vector<settings::Item> {
        auto strong = provider.lock();
        return strong ? strong->makeItems() : std::vector<settings::Item>{};
    });
    reloadSettings();
    if (tallyra) tallyra->track("Preferences", "Open Advanced preferences", "");
}

} // namespace velmora
