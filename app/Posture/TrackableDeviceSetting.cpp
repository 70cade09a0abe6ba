#include "Posture/TrackableDeviceSetting.h"

#include <array>

namespace velmora {

const std::string& rawValue(TrackableDeviceSettingIdentifier identifier) {
    static const std::array<std::string, 10> texts = {
        "protocol",    "auto_connect_untrusted_wifi", "auto_connect_app_launch", "auto_connect_to",
        "biometrics",  "launch_app_at_login",         "threat_block",            "kill_switch",
        "status_notifications", "always_on_vpn",
    };
    return texts.at(static_cast<size_t>(identifier));
}

} // namespace velmora
