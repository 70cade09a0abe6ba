#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "Models/KillSwitchCoolDownPeriod.h"

#include <cstdint>
#include <optional>

namespace velmora {

class RLMKillSwitchCoolDownPeriod {
public:
    static constexpr const char* className = "RLMKillSwitchCoolDownPeriod";

    RLMKillSwitchCoolDownPeriod() = default;
    explicit RLMKillSwitchCoolDownPeriod(const KillSwitchCoolDownPeriod& period)
        : pauseCount(period.pauseCount), timestamp(period.timestamp) {}

    int64_t pauseCount = 0;
    std::optional<platform::WallTime> timestamp;

    KillSwitchCoolDownPeriod toModel() const { return KillSwitchCoolDownPeriod(pauseCount, timestamp); }

    int64_t add(DatabaseConnection& connection) const;
    static std::optional<RLMKillSwitchCoolDownPeriod> find(DatabaseConnection& connection, int64_t rowid);
};

} // namespace velmora
