#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// The settings reported to the service; the raw value is the "setting_identifier" and the
// last component of a single update's path.
enum class TrackableDeviceSettingIdentifier {
    vpnProtocol,
    autoConnectOnUntrustedWiFi,
    autoConnectOnAppLaunch,
    autoConnectTo,
    biometrics,
    launchAppAtLogin,
    threatBlock,
    killSwitch,
    statusNotifications,
    alwaysOnVPN,
};

const std::string& rawValue(TrackableDeviceSettingIdentifier identifier);

// One setting with its value: an optional string, a boolean or an optional integer. With a
// device identifier it is a single update ("device_identifier", "unix_updated_at", "value");
// without one it is an element of the full list ("setting_identifier", "value").
template <typename Value>
struct TrackableDeviceSetting {
    std::optional<std::string> deviceIdentifier;
    TrackableDeviceSettingIdentifier identifier;
    Value value;
    std::optional<std::int64_t> timestamp;  // milliseconds since 1970
};

namespace trackable {
inline nlohmann::json valueJSON(bool value) { return value; }
template <typename T>
nlohmann::json valueJSON(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
} // namespace trackable

template <typename Value>
void to_json(nlohmann::json& json, const TrackableDeviceSetting<Value>& setting) {
    json = nlohmann::json::object();
    if (setting.deviceIdentifier) {
        json["device_identifier"] = *setting.deviceIdentifier;
        json["unix_updated_at"] = setting.timestamp ? nlohmann::json(*setting.timestamp) : nlohmann::json(nullptr);
    } else {
        json["setting_identifier"] = rawValue(setting.identifier);
    }
    json["value"] = trackable::valueJSON(setting.value);
}

} // namespace velmora
