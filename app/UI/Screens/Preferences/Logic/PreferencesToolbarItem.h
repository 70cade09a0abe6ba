#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The tabs of the preferences window. The raw value is also the toolbar item's identifier.
enum class PreferencesToolbarItem { general, autoconnect, vpnProtocol, biometrics, smartAccess, account, advanced };

class PreferencesToolbarItems {
public:
    // Every tab, in declaration order.
    static const std::vector<PreferencesToolbarItem>& allCases();
    static std::string rawValue(PreferencesToolbarItem item);
    // Exact, case-sensitive match of a raw value; anything else is no tab.
    static std::optional<PreferencesToolbarItem> fromRawValue(const std::string& raw);
    static std::string labelKey(PreferencesToolbarItem item);
    // The tab's label in the current language, looked up on every call.
    static std::string label(PreferencesToolbarItem item);
    static std::string imageName(PreferencesToolbarItem item);

    // The window's tabs: all but smartAccess, which is there only when the organization turns
    // smart access on and some stored gateway allows it.
    static std::vector<PreferencesToolbarItem> makePreferenceItems(bool smartAccessEnabled, bool gatewayAllowsSmartAccess);
};

} // namespace velmora
