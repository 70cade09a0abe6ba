#pragma once

#include <nlohmann/json.hpp>

namespace alwayson {

// What the application offers the helper: the status pushes.
class AppConnection {
public:
    virtual ~AppConnection() = default;
    virtual void killSwitchStatusUpdated(const nlohmann::json& status) = 0;
};

} // namespace alwayson
