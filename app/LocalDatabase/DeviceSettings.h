#pragma once

#include "Core/AppVersionCheck.h"
#include "Models/KillSwitchCoolDownPeriod.h"

#include <optional>
#include <string>

namespace velmora {

// Settings of this computer rather than of a member.
class DeviceSettings {
public:
    bool enableAlwaysOnVPN = false;       // the user's always-on choice
    bool isAlwaysOnVPNMandatory = false;  // the organization forces always-on
    std::optional<KillSwitchCoolDownPeriod> killSwitchCoolDownPeriod;
    // The application version for which the stored check was last taken over.
    std::optional<std::string> appVersion;
    std::optional<AppVersionCheck> appVersionCheck;

    friend bool operator==(const DeviceSettings&, const DeviceSettings&) = default;
};

} // namespace velmora
