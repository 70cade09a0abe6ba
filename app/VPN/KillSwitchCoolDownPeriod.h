#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <optional>

namespace velmora {

// How often the kill switch was paused and when the current pause began.
class KillSwitchCoolDownPeriod {
public:
    KillSwitchCoolDownPeriod() = default;
    KillSwitchCoolDownPeriod(int64_t pauseCount, std::optional<platform::WallTime> timestamp)
        : pauseCount(pauseCount), timestamp(timestamp) {}

    int64_t pauseCount = 0;
    std::optional<platform::WallTime> timestamp;

    friend bool operator==(const KillSwitchCoolDownPeriod&, const KillSwitchCoolDownPeriod&) = default;
};

} // namespace velmora
