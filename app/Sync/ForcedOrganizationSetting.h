#pragma once

#include <vector>

namespace velmora {

// The organization settings that take a decision away from the member.
enum class ForcedOrganizationSetting {
    threatBlock,  // "force_ward_mesh"
    biometrics,   // "biometrics_enabled"
    alwaysOnVPN,  // "force_always_on_vpn"
};

// Which forced settings were switched on and off since the member last acknowledged them;
// each list in the order biometrics, threat block, always-on VPN.
struct OrganizationSettingsChange {
    std::vector<ForcedOrganizationSetting> enabledSettings;
    std::vector<ForcedOrganizationSetting> disabledSettings;

    bool isEmpty() const { return enabledSettings.empty() && disabledSettings.empty(); }
    friend bool operator==(const OrganizationSettingsChange&, const OrganizationSettingsChange&) = default;
};

} // namespace velmora
