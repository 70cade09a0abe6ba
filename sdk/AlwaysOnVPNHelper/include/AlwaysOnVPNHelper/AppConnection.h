#pragma once

#include <nlohmann/json.hpp>

namespace alwayson {

// What the application offers the helper: the status pushes.
class AppConnection {
public:
    virtual ~AppConnection() = default;
    virtual void killSwitchStatusUpdated(const nlohmann::json& status) = 0;
    // Not a message of the helper: the connector's own word that a working link to the
    // helper ended (the helper stopped or crashed). Until the helper is heard again, the
    // last status it pushed may no longer hold. When it comes back, its status follows
    // through killSwitchStatusUpdated.
    virtual void helperConnectionLost() {}
};

} // namespace alwayson
