#include "UI/Screens/Preferences/Logic/BiometricsDataProvider.h"

#include "Core/LocalizedString.h"
#include "Models/OrganizationSettingLookups.h"

namespace velmora {

using settings::GroupItem;
using settings::Item;
using settings::ToggleStyle;

std::function<void(bool)> BiometricsDataProvider::action(void (BiometricsDataProviderDelegate::*operation)()) {
    std::weak_ptr<BiometricsDataProvider> weak = weak_from_this();
    return [weak, operation](bool) {
        auto self = weak.lock();
        if (!self) return;
        if (auto target = self->delegate.lock()) ((*target).*operation)();
    };
}

std::vector<Item> BiometricsDataProvider::items() {
    bool available = dependencies_.biometricsAvailable && dependencies_.biometricsAvailable();
    bool on = dependencies_.hasPasscode && dependencies_.hasPasscode();
    bool forced = dependencies_.organizationSettingsRepository &&
                  isBiometricsForcedByOrganization(dependencies_.organizationSettingsRepository->organizationSettings());
    using D = BiometricsDataProviderDelegate;
    auto button = [](const char* key) { return ToggleStyle::button(localizedString(key)); };

    std::vector<Item> items;
    // The organization's requirement is told only while local authentication is on.
    if (on && forced) items.push_back(Item::notification(localizedString("biometrics_forced_notification_message")));
    if (!available) items.push_back(Item::notification(localizedString("biometrics_unavailable_message")));
    const char* toggleTitle = available ? "biometrics_toggle_title" : "biometrics_toggle_passcode_title";
    const char* toggleDescription = available ? "biometrics_toggle_description" : "biometrics_toggle_passcode_description";
    if (!on) {
        items.push_back(Item::group(std::nullopt, {GroupItem::toggle(localizedString(toggleTitle), localizedString(toggleDescription),
                                                                     button("enable"), true, true,
                                                                     action(available ? &D::enableBiometrics : &D::enablePasscode))}));
        return items;
    }
    items.push_back(Item::group(
        std::nullopt,
        {GroupItem::toggle(localizedString(toggleTitle), localizedString(toggleDescription), button("disable"), false, !forced,
                           action(available ? &D::disableBiometrics : &D::disablePasscode)),
         GroupItem::separator(),
         GroupItem::toggle(localizedString("biometrics_change_passcode_title"),
                           localizedString(available ? "biometrics_change_passcode_details_enrolled"
                                                     : "biometrics_change_passcode_details_not_enrolled"),
                           button("change"), false, true, action(&D::changePasscode))}));
    return items;
}

} // namespace velmora
