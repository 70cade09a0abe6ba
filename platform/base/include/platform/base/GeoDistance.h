#pragma once

#include <optional>

namespace platform {

// The distance between two points on the earth, as the system's location framework
// gives it: great-circle distance on a sphere of radius 6,371,008.8 m (the mean earth
// radius), in metres.
class GeoDistance {
public:
    static constexpr double earthRadius = 6371008.8;

    // A latitude within ±90° and a longitude within ±180°, both finite.
    static bool isValidCoordinate(double latitude, double longitude);
    // Nothing when either point is not a valid coordinate.
    static std::optional<double> metres(double latitude1, double longitude1, double latitude2, double longitude2);
};

} // namespace platform
