#include "UI/Screens/Preferences/Logic/PreferencesToolbarItem.h"

#include "Core/LocalizedString.h"

namespace velmora {

namespace {

struct Entry {
    PreferencesToolbarItem item;
    const char* raw;
    const char* labelKey;
    const char* image;
};

const Entry entries[] = {
    {PreferencesToolbarItem::general, "general", "preferences_tab_title_general", "SettingsTabGeneral"},
    {PreferencesToolbarItem::autoconnect, "autoconnect", "preferences_tab_title_autoconnect", "SettingsTabAutoConnect"},
    {PreferencesToolbarItem::vpnProtocol, "vpnProtocol", "preferences_tab_title_vpn_protocol", "SettingsTabVPNProtocol"},
    {PreferencesToolbarItem::biometrics, "biometrics", "preferences_tab_title_biometrics", "SettingsTabBiometrics"},
    {PreferencesToolbarItem::smartAccess, "smartAccess", "preferences_tab_title_smart_access", "SettingsTabSmartAccess"},
    {PreferencesToolbarItem::account, "account", "preferences_tab_title_account", "SettingsTabAccount"},
    {PreferencesToolbarItem::advanced, "advanced", "preferences_tab_title_advanced", "SettingsTabAdvanced"},
};

const Entry& entryOf(PreferencesToolbarItem item) {
    for (const auto& entry : entries) {
        if (entry.item == item) return entry;
    }
    return entries[0];
}

} // namespace

const std::vector<PreferencesToolbarItem>& PreferencesToolbarItems::allCases() {
    static const std::vector<PreferencesToolbarItem> cases = [] {
        std::vector<PreferencesToolbarItem> list;
        for (const auto& entry : entries) list.push_back(entry.item);
        return list;
    }();
    return cases;
}

std::string PreferencesToolbarItems::rawValue(PreferencesToolbarItem item) {
    return entryOf(item).raw;
}

std::optional<PreferencesToolbarItem> PreferencesToolbarItems::fromRawValue(const std::string& raw) {
    for (const auto& entry : entries) {
        if (raw == entry.raw) return entry.item;
    }
    return std::nullopt;
}

std::string PreferencesToolbarItems::labelKey(PreferencesToolbarItem item) {
    return entryOf(item).labelKey;
}

std::string PreferencesToolbarItems::label(PreferencesToolbarItem item) {
    return localizedString(labelKey(item));
}

std::string PreferencesToolbarItems::imageName(PreferencesToolbarItem item) {
    return entryOf(item).image;
}

std::vector<PreferencesToolbarItem> PreferencesToolbarItems::makePreferenceItems(bool smartAccessEnabled,
                                                                                bool gatewayAllowsSmartAccess) {
    std::vector<PreferencesToolbarItem> items{PreferencesToolbarItem::general, PreferencesToolbarItem::autoconnect,
                                              PreferencesToolbarItem::vpnProtocol, PreferencesToolbarItem::biometrics};
    if (smartAccessEnabled && gatewayAllowsSmartAccess) items.push_back(PreferencesToolbarItem::smartAccess);
    items.push_back(PreferencesToolbarItem::account);
    items.push_back(PreferencesToolbarItem::advanced);
    return items;
}

} // namespace velmora
