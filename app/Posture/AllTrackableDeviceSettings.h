#pragma once

#include "Posture/TrackableDeviceSetting.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The full list of settings as posted at sign-in: "settings" holds the string settings, then
// the boolean ones, then the integer ones, each as a list element.
struct AllTrackableDeviceSettings {
    std::string deviceIdentifier;
    std::optional<std::vector<TrackableDeviceSetting<std::optional<std::string>>>> stringSettings;
    std::optional<std::vector<TrackableDeviceSetting<bool>>> boolSettings;
    std::optional<std::vector<TrackableDeviceSetting<std::optional<std::int64_t>>>> intSettings;
    std::int64_t timestamp = 0;
};

void to_json(nlohmann::json& json, const AllTrackableDeviceSettings& settings);

} // namespace velmora
