#include "Posture/AllTrackableDeviceSettings.h"

namespace velmora {

void to_json(nlohmann::json& json, const AllTrackableDeviceSettings& all) {
    auto settings = nlohmann::json::array();
    auto append = [&settings](const auto& list) {
        if (!list) return;
        for (const auto& each : *list) settings.push_back(nlohmann::json(each));
    };
    append(all.stringSettings);
    append(all.boolSettings);
    append(all.intSettings);
    json = nlohmann::json{{"device_identifier", all.deviceIdentifier}, {"settings", std::move(settings)},
                          {"unix_updated_at", all.timestamp}};
}

} // namespace velmora
