#pragma once

#include "platform/concurrency/Clock.h"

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

    // How long a new pause waits after the last one, by the number of pauses so far:
    // nothing up to 2, then 60 s, 600 s, 1800 s, 3600 s, and 10800 s from 7 on (and for
    // a negative count).
    static double coolDownLength(int64_t pauseCount);
    // The seconds still to wait now; 0 without a timestamp or once the wait is over.
    double timeLeft() const;

    friend bool operator==(const KillSwitchCoolDownPeriod&, const KillSwitchCoolDownPeriod&) = default;
};

} // namespace velmora
