#include "UI/Screens/Preferences/Logic/AdvancedSettingsDataProvider.h"

#include "Core/LocalizedString.h"

namespace velmora {

using settings::GroupItem;
using settings::Item;
using settings::ToggleStyle;

std::vector<Item> AdvancedSettingsDataProvider::makeItems() {
    UserSettings stored = userSettingsRepository ? userSettingsRepository->currentSettings() : UserSettings{};
    std::weak_ptr<AdvancedSettingsDataProvider> weak = weak_from_this();
    auto toDelegate = [weak](void (AdvancedSettingsDataProviderDelegate::*operation)(bool)) {
        return [weak, operation](bool value) {
            auto self = weak.lock();
            if (!self) return;
            if (auto target = self->delegate.lock()) ((*target).*operation)(value);
        };
    };
    return {
        Item::notification(localizedString("advanced_available_sideload_message")),
        Item::group(localizedString("advanced_kill_switch_section_title"),
                    {
                        GroupItem::toggle(localizedString("advanced_include_all_networks_title"),
                                          localizedString("advanced_include_all_networks_subtitle"), ToggleStyle::switchStyle(),
                                          stored.tunnelMostNetworkTraffic, true,
                                          toDelegate(&AdvancedSettingsDataProviderDelegate::includeAllNetworksDidChange)),
                        GroupItem::separator(),
                        GroupItem::toggle(localizedString("advanced_include_local_networks_title"),
                                          localizedString("advanced_include_local_networks_subtitle"),
                                          ToggleStyle::switchStyle(), stored.tunnelLocalNetworkTraffic,
                                          stored.tunnelMostNetworkTraffic,
                                          toDelegate(&AdvancedSettingsDataProviderDelegate::includeLocalNetworksDidChange)),
                    }),
    };
}

} // namespace velmora
