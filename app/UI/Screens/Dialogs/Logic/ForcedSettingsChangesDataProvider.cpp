/*
 * Turns a change of forced settings into the ordered rows of a window. items() puts the header
 * first, then a section and its list for the enabled side, the same for the disabled side, and the
 * button row last. Each list entry comes from changelog(), which joins the texts named by keysOf()
 * with the icon name.
 */
#include "UI/Screens/Dialogs/Logic/ForcedSettingsChangesDataProvider.h"

#include "Core/LocalizedString.h"

namespace velmora {

namespace {

// The text keys of one setting: one title for both sides, and a message for each side.
struct Keys {
    const char* title;
    const char* enabled;
    const char* disabled;
};

Keys keysOf(ForcedOrganizationSetting setting) {
    switch (setting) {
    case ForcedOrganizationSetting::threatBlock:
        return {"centralized_settings_changes_threatblock_title", "centralized_settings_changes_threatblock_enabled_message",
                "centralized_settings_changes_threatblock_disabled_message"};
    case ForcedOrganizationSetting::biometrics:
        return {"centralized_settings_changes_biometrics_title", "centralized_settings_changes_biometrics_enabled_message",
                "centralized_settings_changes_biometrics_disabled_message"};
    case ForcedOrganizationSetting::alwaysOnVPN:
        return {"centralized_settings_changes_always_on_vpn_title",
                "centralized_settings_changes_always_on_vpn_enabled_message",
                "centralized_settings_changes_always_on_vpn_disabled_message"};
    }
    // Reached only by a value outside the cases above; changelog() then still has non-null keys to
    // look up.
    return {"", "", ""};
}

} // namespace

std::string ForcedSettingsChangesDataProvider::iconName(ForcedOrganizationSetting setting) {
    switch (setting) {
    case ForcedOrganizationSetting::threatBlock: return "ThreatblockIcon";
    case ForcedOrganizationSetting::biometrics: return "BiometricsIcon";
    case ForcedOrganizationSetting::alwaysOnVPN: return "AlwaysOnVPNIcon";
    }
    return "";
}

ForcedSettingsChangesDataProvider::Changelog ForcedSettingsChangesDataProvider::changelog(ForcedOrganizationSetting setting,
                                                                                          bool enabled) {
    const auto keys = keysOf(setting);
    return Changelog{localizedString(keys.title), localizedString(enabled ? keys.enabled : keys.disabled), iconName(setting)};
}

std::vector<ForcedSettingsChangesDataProvider::ViewType> ForcedSettingsChangesDataProvider::items() const {
    std::vector<ViewType> rows;
    rows.emplace_back(Header{localizedString("centralized_settings_changes_title"),
                             localizedString("centralized_settings_changes_subtitle")});
    // Appends straight to rows, so the order of the two calls below is the order on screen. Two
    // enabled settings and one disabled give six rows: header, section, list of two, section, list
    // of one, buttons.
    auto side = [&](const std::vector<ForcedOrganizationSetting>& settings, bool enabled) {
        // Leaving before the section is added keeps a title from standing over an empty list.
        if (settings.empty()) return;
        rows.emplace_back(Section{localizedString(enabled ? "centralized_settings_changes_enabled_title"
                                                          : "centralized_settings_changes_disabled_title"),
                                  localizedString(enabled ? "centralized_settings_changes_enabled_subtitle"
                                                          : "centralized_settings_changes_disabled_subtitle")});
        ChangelogList list;
        // Entries keep the order of the change, and a setting named twice would be listed twice.
        for (auto setting : settings) list.list.push_back(changelog(setting, enabled));
        rows.emplace_back(std::move(list));
    };
    side(change.enabledSettings, true);
    side(change.disabledSettings, false);
    rows.emplace_back(CloseButton{});
    return rows;
}

} // namespace velmora
