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
    // Not a message of the helper either: the helper runs, but this process may not reach
    // it (its session began before the user joined the helper's group). Nothing this run
    // can do changes that; told once per run.
    virtual void helperNotPermitted() {}
};

} // namespace alwayson
