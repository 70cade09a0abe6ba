/*
 * Validates both points, then computes the haversine distance from the angles in radians.
 */
#include "platform/base/GeoDistance.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {

bool GeoDistance::isValidCoordinate(double latitude, double longitude) {
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 &&
           std::fabs(longitude) <= 180.0;
}

std::optional<double> GeoDistance::metres(double latitude1, double longitude1, double latitude2, double longitude2) {
    if (!isValidCoordinate(latitude1, longitude1) || !isValidCoordinate(latitude2, longitude2)) return std::nullopt;
    constexpr double radians = std::numbers::pi / 180.0;
    const double phi1 = latitude1 * radians;
    const double phi2 = latitude2 * radians;
    const double dPhi = (latitude2 - latitude1) * radians;
    // The difference needs no wrapping at the date line: 179.5° to -179.5° gives -359°, and the
    // squared sine of half of that equals the squared sine of 0.5°.
    const double dLambda = (longitude2 - longitude1) * radians;
    // Haversine: well conditioned for short distances, clamped against rounding near antipodes.
    const double sinPhi = std::sin(dPhi / 2);
    const double sinLambda = std::sin(dLambda / 2);
    double h = sinPhi * sinPhi + std::cos(phi1) * std::cos(phi2) * sinLambda * sinLambda;
    h = std::clamp(h, 0.0, 1.0);
    // asin gives half the central angle, hence the factor 2; for opposite points h is 1 and the
    // result is π times the radius.
    return 2.0 * earthRadius * std::asin(std::sqrt(h));
}

} // namespace platform
