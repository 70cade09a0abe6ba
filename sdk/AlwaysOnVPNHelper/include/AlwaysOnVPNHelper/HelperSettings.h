#pragma once

#include "platform/concurrency/Clock.h"

#include <optional>
#include <string>
#include <vector>

namespace alwayson {

// The helper's persisted kill-switch settings. A pause is not a flag: it runs while
// killSwitchPauseCreated + killSwitchPauseInterval is not yet in the past.
struct HelperSettings {
    bool isKillSwitchEnabled = false;
    std::optional<platform::WallTime> killSwitchPauseCreated;
    double killSwitchPauseInterval = 0;
    std::optional<std::vector<std::string>> allowedIps;

    // The pause end; a missing start counts as 1 January 1970.
    platform::WallTime pauseEnd() const;

    friend bool operator==(const HelperSettings&, const HelperSettings&) = default;
};

} // namespace alwayson
