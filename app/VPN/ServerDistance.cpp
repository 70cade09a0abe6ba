#include "VPN/ServerDistance.h"

#include "platform/base/GeoDistance.h"

namespace velmora {

std::optional<double> distanceBetween(const std::optional<clientapi::Location>& from,
                                      const std::optional<clientapi::Location>& to) {
    if (!from || !to || !from->latitude || !from->longitude || !to->latitude || !to->longitude) return std::nullopt;
    return platform::GeoDistance::metres(*from->latitude, *from->longitude, *to->latitude, *to->longitude);
}

int64_t distanceBucket(double metres) {
    // Valid coordinates give at most half the earth's circumference, so the cast cannot overflow.
    auto kilometres = static_cast<int64_t>(metres / 1000.0);
    return kilometres / 100 * 100;
}

} // namespace velmora
