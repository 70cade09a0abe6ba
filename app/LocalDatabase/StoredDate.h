#pragma once

#include "platform/concurrency/Clock.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace velmora::storeddate {

// Dates are stored as whole nanoseconds since 1970, so a date reads back exactly equal.
inline int64_t toStored(platform::WallTime time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}
inline platform::WallTime fromStored(int64_t nanoseconds) {
    return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(std::chrono::nanoseconds(nanoseconds)));
}
inline std::optional<int64_t> toStored(const std::optional<platform::WallTime>& time) {
    if (!time) return std::nullopt;
    return toStored(*time);
}
inline std::optional<platform::WallTime> fromStored(const std::optional<int64_t>& nanoseconds) {
    if (!nanoseconds) return std::nullopt;
    return fromStored(*nanoseconds);
}

} // namespace velmora::storeddate
