#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "LocalDatabase/DeviceSettings.h"
#include "LocalDatabase/Models/RLMAppVersionCheck.h"
#include "LocalDatabase/Models/RLMKillSwitchCoolDownPeriod.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora {

class RLMDeviceSettings {
public:
    static constexpr const char* className = "RLMDeviceSettings";

    RLMDeviceSettings() = default;
    explicit RLMDeviceSettings(const DeviceSettings& settings);

    bool enableAlwaysOnVPN = false;
    bool isAlwaysOnVPNEnabled = false;  // holds the model's isAlwaysOnVPNMandatory
    std::optional<RLMKillSwitchCoolDownPeriod> killSwitchCoolDownPeriod;
    std::optional<std::string> appVersion;
    std::optional<RLMAppVersionCheck> appVersionCheck;

    DeviceSettings toModel() const;

    static std::vector<RLMDeviceSettings> all(DatabaseConnection& connection);
    void add(DatabaseConnection& connection) const;
    // Deletes every record with its cool-down and version-check rows.
    static void deleteAll(DatabaseConnection& connection);
};

} // namespace velmora
